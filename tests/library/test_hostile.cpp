// Hostile input: each case ends in the documented failure result or in a correct success, within a generous
// time, with nothing on stderr, no network access and no growth of the heap; crashes and leaks are caught by
// the run itself (AddressSanitizer, LeakSanitizer, valgrind).
#include "HostileSupport.h"

#include "engine/Dom.h"

#include <fcntl.h>
#include <sys/stat.h>

using namespace Nimbrel;
using namespace TestSupport;
using namespace HostileSupport;

namespace {

using Engine::kMaxAttributes;
using Engine::kMaxDepth;

// Each case is a plain function that gets an Env and feeds one kind of extreme or malformed input
// to the library. The table kCases lists them, and a single parameterised test runs each one in a
// new folder with a loopback listener and a marker file. A case checks its own results; the test
// around it then checks the time taken, the output on stderr, the connections made and the growth
// of the heap. Some cases therefore assert little or nothing themselves and rely on those outer
// checks. The helpers mostly try a document twice, through LoadXml and through Open.
constexpr double kTimeBoundSeconds = 20.0;
// 4 MiB. What a case still holds at its end must stay below this, so keeping even one of the
// larger inputs, such as the value of about 50 million characters, is noticed.
constexpr std::size_t kHeapSlack = 4u << 20;
// It stands in secret.txt and in private.dtd and in no document handed to the parser, so finding
// it in a value or in an output file means that another file was read.
const std::string kMarker = "NIMBREL-PRIVATE-MARKER";

// What a case works with: its own folder, with a file holding the marker that no document may reveal.
struct Env {
    fs::path dir;
    // A reference: the listener belongs to the test body and outlives the case. Its connections
    // are counted there, after the case has returned.
    Listener& net;

    // A name is joined to the folder unless it begins with a slash. One that looks like a web
    // address is a relative path, so it ends up inside the folder; UrlLikePaths relies on that.
    std::u16string Path(const std::string& name) const { return U((dir / name).string()); }
    fs::path File(const std::string& name) const { return dir / name; }
    void Write(const std::string& name, const std::string& bytes) const { WriteFile(dir / name, bytes); }
    void Write(const std::string& name, const std::u16string& text) const { WriteFile(dir / name, N(text)); }
    std::u16string Secret() const { return Path("secret.txt"); }
};

// A new case needs its function and a row in kCases; without the row it does not run. The name in
// the row becomes the last part of the test's name.
struct HostileCase {
    const char* name;
    void (*run)(const Env&);
};

// googletest finds this by argument-dependent lookup and prints the name; otherwise it would show
// the bytes of the struct.
void PrintTo(const HostileCase& hostile, std::ostream* os) { *os << hostile.name; }

// ---- helpers ----------------------------------------------------------------------------------------------

std::u16string Nested(std::size_t depth, std::u16string_view inner = u"x") {
    // Nested(2) is <a><a>x</a></a>. The inner text is inserted as it stands, so it may be markup.
    return Repeat(u"<a>", depth) + std::u16string(inner) + Repeat(u"</a>", depth);
}

// Attributes(2) gives " a0='0' a1='1'". The leading space lets it follow a tag name directly, and
// the numbers keep the names distinct, so a refusal comes from the count and not from a duplicate.
// The values use apostrophes, so the result also fits inside an entity declared with double
// quotes.
std::u16string Attributes(std::size_t count, std::u16string_view prefix = u"a") {
    std::u16string out;
    for (std::size_t i = 0; i < count; ++i) out += u" " + std::u16string(prefix) + Number(i) + u"='" + Number(i) + u"'";
    return out;
}

// Ten levels of ten references each: 3,000,000,000 characters from a few hundred.
std::u16string LaughsDtd() {
    std::u16string dtd = u"<!DOCTYPE r [<!ENTITY l0 \"lol\">";
    // Each level refers ten times to the one below: l1 stands for 30 characters, l6 for 3,000,000
    // and l9 for 3,000,000,000.
    for (int i = 1; i < 10; ++i)
        dtd += u"<!ENTITY l" + Number(i) + u" \"" + Repeat(u"&l" + Number(i - 1) + u";", 10) + u"\">";
    return dtd + u"]>";
}

// Parses the text both ways a document arrives: as a string and as a file.
void ExpectRefused(const Env& env, const std::u16string& xml, const char* what) {
    // One document serves both attempts, so Open also runs on an object whose LoadXml has just
    // failed.
    CTarn doc;
    EXPECT_FALSE(doc.LoadXml(xml)) << what << " (LoadXml)";
    env.Write("refused.xml", xml);
    EXPECT_FALSE(doc.Open(env.Path("refused.xml"))) << what << " (Open)";
}

void ExpectAccepted(const Env& env, const std::u16string& xml, const char* what) {
    CTarn doc;
    EXPECT_TRUE(doc.LoadXml(xml)) << what << " (LoadXml)";
    env.Write("accepted.xml", xml);
    EXPECT_TRUE(doc.Open(env.Path("accepted.xml"))) << what << " (Open)";
}

// The bytes as a file: FALSE from Open.
void ExpectFileRefused(const Env& env, const std::string& bytes, const std::string& what) {
    env.Write("bytes.xml", bytes);
    CTarn doc;
    EXPECT_FALSE(doc.Open(env.Path("bytes.xml"))) << what;
}

// A document that may parse without what it refers to; when it does, nothing of the private file shows,
// neither in its text nor in what it saves.
void ExpectNothingRevealed(const Env& env, CTarn& doc, BOOL loaded, const std::string& what) {
    // Refusing the document is a correct result too, so there is nothing to compare.
    if (!loaded) return;
    EXPECT_EQ(N(doc.GetRoot()->GetValue()).find(kMarker), std::string::npos) << what;
    EXPECT_EQ(N(doc.GetRoot()->GetAttribute(u"a")).find(kMarker), std::string::npos) << what;
    // The saved form is searched as well, since a value could reach the file through a declaration
    // or a default attribute that the root's value does not show. The file is read only after a
    // successful save, so one from an earlier call is not searched by mistake.
    if (doc.Save(env.Path("revealed.xml"))) {
        EXPECT_EQ(ReadFile(env.File("revealed.xml")).find(kMarker), std::string::npos) << what;
    }
}

void ExpectNothingRevealed(const Env& env, const std::u16string& xml, const std::string& what) {
    CTarn doc;
    ExpectNothingRevealed(env, doc, doc.LoadXml(xml), what + " (LoadXml)");
    // With Open the document has a place on disk, so a relative name such as secret.txt or
    // private.dtd points to a real file beside it. LoadXml has no such place, which makes this the
    // stricter attempt for relative names.
    env.Write("referring.xml", xml);
    ExpectNothingRevealed(env, doc, doc.Open(env.Path("referring.xml")), what + " (Open)");
}

// Writes unit by unit, so U+00E9 becomes E9 00 or, with bigEndian, 00 E9, and a surrogate pair
// stays two units. No byte order mark is added; callers put it in front when they want one.
std::string Utf16(const std::u16string& text, bool bigEndian) {
    std::string out;
    for (char16_t c : text) {
        const char high = static_cast<char>(c >> 8), low = static_cast<char>(c & 0xFF);
        out += bigEndian ? high : low;
        out += bigEndian ? low : high;
    }
    return out;
}

// A FIFO reader or writer that blocks is released after two seconds, and counted.
class FifoRescuer {
public:
    explicit FifoRescuer(fs::path fifo) : m_fifo(std::move(fifo)) {
        // The thread starts in the body, when the path and both atomics are ready. It holds this,
        // so the object must stay where it is, which is why copying is deleted.
        m_thread = std::thread([this] {
            const auto start = std::chrono::steady_clock::now();
            while (!m_done) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) continue;
                // Without blocking, opening a FIFO for writing fails as long as nobody reads,
                // while opening it for reading succeeds at once and frees a writer that waits.
                // Closing the descriptor gives a freed reader the end of the file. This repeats
                // every 50 ms after the two seconds, so a later call that blocks is freed as well.
                for (const int mode : {O_WRONLY, O_RDONLY}) {
                    const int fd = ::open(m_fifo.c_str(), mode | O_NONBLOCK | O_CLOEXEC);
                    if (fd < 0) continue;
                    if (mode == O_WRONLY) ++m_rescued; // only a waiting reader lets a writer open
                    ::close(fd);
                }
            }
        });
    }
    ~FifoRescuer() {
        // The flag has to be set before the join, or the join would wait for ever. The thread may
        // still finish a sleep of 50 ms first.
        m_done = true;
        m_thread.join();
    }
    FifoRescuer(const FifoRescuer&) = delete;
    FifoRescuer& operator=(const FifoRescuer&) = delete;
    int Rescued() const { return m_rescued; }

private:
    fs::path m_fifo;
    std::atomic<bool> m_done{false};
    std::atomic<int> m_rescued{0};
    std::thread m_thread;
};

// The start tag is left open: a caller adds further namespace declarations or attributes, then the
// closing bracket and the content.
constexpr char16_t kStylesheetHead[] =
    u"<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"";

// ---- entities -----------------------------------------------------------------------------------------------

void BillionLaughs(const Env& env) {
    ExpectRefused(env, LaughsDtd() + u"<r>&l9;</r>", "in text");
    // Attribute values expand apart from element text, so the bound has to hold there as well.
    ExpectRefused(env, LaughsDtd() + u"<r a='&l9;'/>", "in an attribute value");
    // One &l6; gives 3,000,000 characters, which is within the budget; a hundred give 300,000,000.
    // The sum over all references has to be counted, not the size of each.
    ExpectRefused(env, LaughsDtd() + u"<r>" + Repeat(u"&l6;", 100) + u"</r>", "many references below the top");
}

void QuadraticBlowup(const Env& env) {
    // A single entity without nesting: 50,000 references to 50,000 characters make 2,500,000,000
    // from a document of about 200,000. A limit on the depth of entities would not notice it.
    const std::u16string dtd = u"<!DOCTYPE r [<!ENTITY a \"" + Repeat(u"x", 50000) + u"\">]>";
    ExpectRefused(env, dtd + u"<r>" + Repeat(u"&a;", 50000) + u"</r>", "in text");
    ExpectRefused(env, dtd + u"<r a='" + Repeat(u"&a;", 50000) + u"'/>", "in an attribute value");
}

void EntitiesWithinTheBudget(const Env& env) {
    // A million characters from four levels of entities: ordinary use, well below the budget.
    std::u16string dtd = u"<!DOCTYPE r [<!ENTITY e0 \"" + Repeat(u"x", 100) + u"\">";
    // e0 has 100 characters and each level multiplies by ten, so e3 has 100,000 and the ten
    // references in <r> give 1,000,000, against a budget of 8,388,608.
    for (int i = 1; i < 4; ++i)
        dtd += u"<!ENTITY e" + Number(i) + u" \"" + Repeat(u"&e" + Number(i - 1) + u";", 10) + u"\">";
    const std::u16string xml = dtd + u"]><r>" + Repeat(u"&e3;", 10) + u"</r>";
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(xml));
    EXPECT_EQ(doc.GetRoot()->GetValue(), Repeat(u"x", 1000000));
    ExpectAccepted(env, xml, "a million characters through entities");
}

// refs references to an entity of size copies of c (and one to an entity of one c when extra), then padding
// copies of pad: the bound on what references expand to is max(8 Mi, 4 x input) in characters.
std::u16string Expanding(char16_t c, std::size_t size, std::size_t refs, bool extra, char16_t pad,
                         std::size_t padding) {
    return u"<!DOCTYPE r [<!ENTITY x \"" + std::u16string(size, c) + u"\"><!ENTITY w \"" + std::u16string(1, c) +
           u"\">]><r><a>" + Repeat(u"&x;", refs) + (extra ? u"&w;" : u"") + u"</a><b>" + std::u16string(padding, pad) +
           u"</b></r>";
}

void EntityBudgetAtEightMebicharacters(const Env& env) {
    // A small document: 8 Mi characters through references, whether each takes one byte or three.
    for (const char16_t c : {u'y', u'\u65e5'}) {
        SCOPED_TRACE(N(std::u16string(1, c)));
        // 65,536 times 128 is 8,388,608, exactly 8 Mi. The document has about 66,000 characters,
        // so four times the input is far less and the fixed bound applies. The extra &w; adds the
        // one character that goes beyond it. Both letters must behave alike, which shows that
        // characters are counted and not bytes.
        ExpectAccepted(env, Expanding(c, 65536, 128, false, u'z', 0), "8 Mi characters");
        ExpectRefused(env, Expanding(c, 65536, 128, true, u'z', 0), "8 Mi + 1 characters");
    }
}

void EntityBudgetAtFourTimesTheInput(const Env& env) {
    // 12.6 M characters through references in a document of a quarter of that, whatever it is written in.
    const std::size_t refs = 126, expanded = 100000 * refs;
    for (const char16_t c : {u'y', u'\u65e5'}) {
        SCOPED_TRACE(N(std::u16string(1, c)));
        const std::size_t fixed = Expanding(c, 100000, refs, false, c, 0).size();
        const std::size_t padding = expanded / 4 - fixed;
        ExpectAccepted(env, Expanding(c, 100000, refs, false, c, padding), "four times the input");
        ExpectRefused(env, Expanding(c, 100000, refs, false, c, padding - 1), "beyond four times the input");
    }
    // A UTF-16 file counts two bytes a character (its byte order mark one).
    {
        const std::u16string xml = Expanding(u'\u65e5', 100000, refs, false, u'\u65e5', 0);
        const std::size_t padding = expanded / 4 - xml.size() - 1;
        env.Write("wide.xml", "\xFF\xFE" + Utf16(Expanding(u'\u65e5', 100000, refs, false, u'\u65e5', padding), false));
        CTarn wide;
        EXPECT_TRUE(wide.Open(env.Path("wide.xml"))) << "four times a UTF-16 input";
        env.Write("wide.xml",
                  "\xFF\xFE" + Utf16(Expanding(u'\u65e5', 100000, refs, false, u'\u65e5', padding - 1), false));
        EXPECT_FALSE(wide.Open(env.Path("wide.xml"))) << "beyond four times a UTF-16 input";
        EXPECT_EQ(wide.GetLastError().error, TarnError::EntityExpansion);
    }
    // A 30 MB file whose references expand to 10 M characters.
    const std::u16string big = Expanding(u'y', 100000, 100, false, u'z', 30000000);
    env.Write("big.xml", big);
    CTarn doc;
    EXPECT_TRUE(doc.Open(env.Path("big.xml"))) << "10 M characters through references in a 30 MB file";
}

void ExternalEntityToALocalFile(const Env& env) {
    const std::u16string secret = env.Secret();
    // The same file is named as a plain path, as a file address and relative to the document,
    // since each form may be resolved in a different way.
    for (const std::u16string& system : {secret, u"file://" + secret, std::u16string(u"secret.txt")}) {
        ExpectNothingRevealed(env, u"<!DOCTYPE r [<!ENTITY x SYSTEM \"" + system + u"\">]><r>&x;</r>",
                              "entity in text: " + N(system));
        ExpectNothingRevealed(env, u"<!DOCTYPE r [<!ENTITY x SYSTEM \"" + system + u"\">]><r a='&x;'/>",
                              "entity in an attribute: " + N(system));
        // A parameter entity would bring the file in while the DTD is read, before any element
        // exists.
        ExpectNothingRevealed(env, u"<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + system + u"\"> %p;]><r/>",
                              "parameter entity: " + N(system));
    }
    ExpectNothingRevealed(
        env, u"<r xmlns:xi='http://www.w3.org/2001/XInclude'><xi:include href='" + secret + u"' parse='text'/></r>",
        "XInclude");
}

void ExternalEntityOverHttp(const Env& env) {
    // Whether the document loads is left open. The point of these calls is the listener's count of
    // connections, which the test checks once the case has ended.
    ExpectNothingRevealed(env, u"<!DOCTYPE r [<!ENTITY x SYSTEM \"" + env.net.Url("e.xml") + u"\">]><r>&x;</r>",
                          "general entity");
    ExpectNothingRevealed(env, u"<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + env.net.Url("p.dtd") + u"\"> %p;]><r/>",
                          "parameter entity");
    ExpectNothingRevealed(
        env, u"<r xmlns:xi='http://www.w3.org/2001/XInclude'><xi:include href='" + env.net.Url("x") + u"'/></r>",
        "XInclude");
}

void ExternalDtd(const Env& env) {
    // Nothing in these documents needs the DTD: they open without it.
    ExpectAccepted(env, u"<!DOCTYPE r SYSTEM \"" + env.net.Url("d.dtd") + u"\"><r>x</r>", "DTD over http");
    ExpectAccepted(env, u"<!DOCTYPE r PUBLIC \"-//N//D//EN\" \"" + env.net.Url("d.dtd") + u"\"><r>x</r>",
                   "public DTD over http");
    // A local DTD would supply an entity and a default attribute holding the private text.
    env.Write("private.dtd", "<!ENTITY m \"" + kMarker + "\"><!ATTLIST r a CDATA \"" + kMarker + "\">");
    ExpectNothingRevealed(env, u"<!DOCTYPE r SYSTEM \"private.dtd\"><r>&m;</r>", "local DTD, relative");
    ExpectNothingRevealed(env, u"<!DOCTYPE r SYSTEM \"" + env.Path("private.dtd") + u"\"><r/>", "local DTD, absolute");
}

void DeclarationsInTheInternalSubset(const Env& env) {
    // What a parsed DTD declares is written so that it parses again; found by fuzzing (a default value
    // "d&amp;ef" was saved as "d&ef").
    for (const char16_t* xml :
         {u"<!DOCTYPE r [<!ATTLIST r d CDATA \"d&amp;ef\">]><r/>", u"<!DOCTYPE r [<!ATTLIST r d CDATA \"&#60;\">]><r/>",
          u"<!DOCTYPE r [<!ATTLIST r d CDATA '&#34;&#39;'>]><r/>",
          u"<!DOCTYPE r [<!ENTITY e \"&#37;&#38;#38;&#34;'\">]><r>&e;</r>",
          u"<!DOCTYPE r [<!ENTITY e \"x&#38;b;\"><!ENTITY b \"yz\">]><r a='&e;'>&e;</r>",
          u"<!DOCTYPE r [<!NOTATION n SYSTEM \"a&#38;b\"><!ELEMENT r ANY>]><r/>"}) {
        SCOPED_TRACE(N(xml));
        CTarn doc;
        // The values are chosen so that the plain character would break the declaration when
        // written back: &#60; is a "<", which no attribute value may contain; &#34;&#39; holds
        // both quotes, so neither delimiter fits; &#37; is the percent sign that starts a
        // parameter entity reference inside an entity value.
        ASSERT_TRUE(doc.LoadXml(xml));
        ExpectSavesAndOpens(doc, env.dir, "subset");
    }
}

// ---- nesting ----------------------------------------------------------------------------------------------

void NestingAtTheBound(const Env& env) { ExpectAccepted(env, Nested(kMaxDepth), "kMaxDepth levels"); }

void NestingBeyondTheBound(const Env& env) {
    ExpectRefused(env, Nested(kMaxDepth + 1), "kMaxDepth + 1 levels");
    ExpectRefused(env, Nested(1000000), "a million levels");
    // Through entities: each level of a chain of entities adds an element.
    std::u16string dtd = u"<!DOCTYPE r [<!ENTITY e0 \"" + Nested(kMaxDepth / 2) + u"\">";
    // Neither entity goes beyond the bound by itself. Together with <r> they give 1 + (kMaxDepth /
    // 2 + 8) + kMaxDepth / 2 levels, at least kMaxDepth + 8, so the depth has to be counted across
    // entity borders.
    dtd +=
        u"<!ENTITY e1 \"" + Repeat(u"<b>", kMaxDepth / 2 + 8) + u"&e0;" + Repeat(u"</b>", kMaxDepth / 2 + 8) + u"\">]>";
    ExpectRefused(env, dtd + u"<r>&e1;</r>", "nesting made by entities");
}

void DeepContentModel(const Env& env) {
    const std::u16string model = Repeat(u"(", 100000) + u"a" + Repeat(u")", 100000);
    CTarn doc;
    // The result is left open, since refusing a content model of 100,000 parentheses and accepting
    // it are both fine. What counts is that the parser neither runs out of stack nor takes too
    // long, nor prints to stderr.
    doc.LoadXml(u"<!DOCTYPE r [<!ELEMENT r " + model + u">]><r/>");
    env.Write("model.xml", u"<!DOCTYPE r [<!ELEMENT r " + model + u">]><r/>");
    doc.Open(env.Path("model.xml"));
}

// ---- sizes and attributes ---------------------------------------------------------------------------------

void FiftyMegabyteAttribute(const Env& env) {
    // The pattern has 38 characters, so the division gives 1,379,705 copies and 52,428,790
    // characters. The last two take two and three bytes in UTF-8, so a cut or a shift at a buffer
    // border inside a character would change the value.
    const std::u16string value = Repeat(u"0123456789abcdefghijklmnopqrstuvwxyz\u00e9\u65e5", 50u * 1024 * 1024 / 38);
    const std::u16string xml = u"<r a=\"" + value + u"\"/>";
    CTarn doc;
    // The library may refuse the size, but a value it accepts must be complete. The comparison is
    // wrapped in EXPECT_TRUE because EXPECT_EQ would print both values in full on a failure.
    if (doc.LoadXml(xml)) { EXPECT_TRUE(doc.GetRoot()->GetAttribute(u"a") == value) << "LoadXml"; }
    env.Write("big.xml", xml);
    if (doc.Open(env.Path("big.xml"))) { EXPECT_TRUE(doc.GetRoot()->GetAttribute(u"a") == value) << "Open"; }
}

void MillionAttributes(const Env& env) { ExpectRefused(env, u"<r" + Attributes(1000000) + u"/>", "a million"); }

// libxml2 checks each namespace declaration against the tag's earlier ones.
void ManyNamespaceDeclarations(const Env& env) {
    ExpectRefused(env, u"<r" + Attributes(400000, u"xmlns:p") + u"/>", "400,000 declarations");
}

void AttributesAtTheBound(const Env& env) {
    const std::u16string xml = u"<r" + Attributes(kMaxAttributes) + u"/>";
    ExpectAccepted(env, xml, "kMaxAttributes attributes");
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(xml));
    // Reading the last attribute shows that the parser kept all of them instead of dropping those
    // near the bound.
    EXPECT_EQ(doc.GetRoot()->GetAttribute(u"a" + Number(kMaxAttributes - 1)), Number(kMaxAttributes - 1));
    // A namespace declaration counts like an attribute: kMaxAttributes - 1 attributes and one
    // declaration are just allowed. The next case adds one attribute and is refused.
    ExpectAccepted(env, u"<r xmlns:p='urn:p'" + Attributes(kMaxAttributes - 1) + u"/>",
                   "attributes and a declaration at the bound");
}

void AttributesBeyondTheBound(const Env& env) {
    ExpectRefused(env, u"<r" + Attributes(kMaxAttributes + 1) + u"/>", "kMaxAttributes + 1 attributes");
    ExpectRefused(env, u"<r xmlns:p='urn:p'" + Attributes(kMaxAttributes) + u"/>", "a declaration beyond the bound");
    // The bound holds for each start tag, not just for the root's.
    ExpectRefused(env, u"<r><b/><c" + Attributes(kMaxAttributes + 1) + u"/></r>", "on a child");
}

void ManyElementsAtTheAttributeBound(const Env& env) {
    // Each element is allowed; their number must not make the parse slow.
    const std::u16string element = u"<e" + Attributes(kMaxAttributes) + u"/>";
    // 100 tags, each at the bound, make 100 times kMaxAttributes attributes in all. A bound on the
    // whole document would refuse this file, and costly work per tag would show in the time.
    env.Write("many.xml", u"<r>" + Repeat(element, 100) + u"</r>");
    CTarn doc;
    EXPECT_TRUE(doc.Open(env.Path("many.xml")));
}

void DefaultsFromTheInternalSubset(const Env& env) {
    // Attribute defaults from the DTD reach the start tag the same way as written attributes do.
    std::u16string attributes, namespaces;
    // The start tag of <r> has no attributes in the source; all 200,000 would come from the
    // declarations. Comparing each with every other would take about 20,000,000,000 steps, so the
    // time bound is the real check. Namespace declarations are built separately because they are
    // handled apart from ordinary attributes.
    for (int i = 0; i < 200000; ++i) {
        attributes += u" a" + Number(i) + u" CDATA 'x'";
        namespaces += u" xmlns:p" + Number(i) + u" CDATA 'urn:" + Number(i) + u"'";
    }
    CTarn doc;
    doc.LoadXml(u"<!DOCTYPE r [<!ATTLIST r" + attributes + u">]><r/>");
    doc.LoadXml(u"<!DOCTYPE r [<!ATTLIST r" + namespaces + u">]><r/>");
    env.Write("defaults.xml", u"<!DOCTYPE r [<!ATTLIST r" + attributes + u">]><r/>");
    doc.Open(env.Path("defaults.xml"));
}

void EntityHoldingManyAttributes(const Env& env) {
    // The tag with 200,000 attributes stands inside a quoted entity value and becomes markup only
    // when &e; is expanded, so looking at the tags in the source does not find it. The outcome is
    // left open; time and heap are checked by the test.
    const std::u16string xml = u"<!DOCTYPE r [<!ENTITY e \"<x" + Attributes(200000) + u"/>\">]><r>&e;</r>";
    CTarn doc;
    doc.LoadXml(xml);
    env.Write("entity.xml", xml);
    doc.Open(env.Path("entity.xml"));
}

// ---- bytes in files -----------------------------------------------------------------------------------------

void InvalidUtf8InAFile(const Env& env) {
    // In order: a lead byte without its continuation, an overlong form of "/", an encoded
    // surrogate, a value above U+10FFFF, a byte that UTF-8 does not use, a continuation byte on
    // its own, and a three-byte character that is cut short.
    for (const std::string& bad :
         {std::string("\xC3\x28"), std::string("\xC0\xAF"), std::string("\xED\xA0\x80"),
          std::string("\xF4\x90\x80\x80"), std::string("\xFF"), std::string("\x80"), std::string("\xE2\x82")}) {
        ExpectFileRefused(env, "<r>" + bad + "</r>", "in text");
        ExpectFileRefused(env, "<r a='" + bad + "'/>", "in an attribute");
        ExpectFileRefused(env, "<r" + bad + "/>", "in a name");
        // The root element is complete by then, so this makes sure that the bytes are checked up
        // to the end of the file and not just as far as the last element.
        ExpectFileRefused(env, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>x</r><!--" + bad + "-->",
                          "in a comment after the root");
    }
}

void Utf16Files(const Env& env) {
    const std::u16string text = u"\u00e9\u65e5\U0001F600";
    const std::u16string declared =
        u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><r a=\"" + text + u"\">" + text + u"</r>";
    const std::u16string bare = u"<r a=\"" + text + u"\">" + text + u"</r>";
    // Where mustOpen is false, both outcomes are allowed, but a file that opens still has to give
    // the expected value and attribute. The row with the unpaired surrogate could not satisfy
    // that, so in effect it has to be refused. Its two bytes are given with a length because the
    // first one is zero.
    struct File {
        std::string bytes;
        bool mustOpen;
        const char* what;
    } const files[] = {
        {"\xFF\xFE" + Utf16(declared, false), true, "little-endian, BOM, declaration"},
        {"\xFE\xFF" + Utf16(declared, true), true, "big-endian, BOM, declaration"},
        {"\xFF\xFE" + Utf16(bare, false), true, "little-endian, BOM, no declaration"},
        {"\xFE\xFF" + Utf16(bare, true), true, "big-endian, BOM, no declaration"},
        {Utf16(declared, false), true, "little-endian, no BOM, declaration"},
        {Utf16(declared, true), true, "big-endian, no BOM, declaration"},
        {Utf16(bare, false), false, "little-endian, no BOM, no declaration"},
        {Utf16(bare, true), false, "big-endian, no BOM, no declaration"},
        {"\xFF\xFE" + Utf16(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + bare, false), false,
         "BOM against the declaration"},
        {"\xFF\xFE" + Utf16(u"<r>", false) + std::string("\x00\xD8", 2) + Utf16(u"</r>", false), false,
         "an unpaired surrogate"},
    };
    for (const File& file : files) {
        env.Write("utf16.xml", file.bytes);
        CTarn doc;
        const BOOL opened = doc.Open(env.Path("utf16.xml"));
        if (file.mustOpen) { EXPECT_TRUE(opened) << file.what; }
        if (!opened) continue;
        EXPECT_TRUE(doc.GetRoot()->GetValue() == text) << file.what;
        EXPECT_TRUE(doc.GetRoot()->GetAttribute(u"a") == text) << file.what;
    }
}

void AsciiIncompatibleEncodings(const Env& env) {
    // The attribute bound is checked on the bytes before they are decoded: an encoding that does not keep
    // markup characters as their ASCII bytes in every state could hide tags from that check.
    for (const char* encoding : {"UTF-7", "utf-7", "HZ", "IBM037", "UCS-4", "UTF-32"}) {
        // The document itself is plain ASCII and would be well formed under another name, so the
        // declared encoding is the reason for the refusal.
        const std::string xml = std::string("<?xml version='1.0' encoding='") + encoding + "'?><r a='1'>x</r>";
        ExpectFileRefused(env, xml, encoding);
    }
    // A UTF-16 file may not switch to an 8-bit encoding, nor an ASCII one to UTF-16.
    ExpectFileRefused(env, "\xFF\xFE" + Utf16(u"<?xml version='1.0' encoding='ISO-8859-1'?><r/>", false),
                      "UTF-16 declared ISO-8859-1");
    ExpectFileRefused(env, "\xFF\xFE" + Utf16(u"<?xml version='1.0' encoding='UTF-7'?><r/>", false),
                      "UTF-16 declared UTF-7");
    for (const char16_t* name : {u"UTF-16", u"utf-16le", u"UCS-2", u"ISO-10646-UCS-2"}) {
        // These names all stand for two-byte units, so they agree with the byte order mark, and
        // the declaration must not make the parser change its decoder to something narrower.
        env.Write("wide.xml", "\xFF\xFE" + Utf16(u"<?xml version='1.0' encoding='" + std::u16string(name) +
                                                     u"'?><r a='\u00e9'>\u00e9</r>",
                                                 false));
        CTarn wide;
        EXPECT_TRUE(wide.Open(env.Path("wide.xml"))) << N(name);
        EXPECT_TRUE(wide.GetRoot()->GetValue() == u"\u00e9") << N(name);
    }
    // 120,000 attributes in one UTF-7 base64 run.
    std::string units;
    // UTF-7 carries UTF-16 units in big-endian order as base64, so the high byte goes first.
    // Spaces are then added, two bytes each, until the length is a multiple of three: the base64
    // ends without padding, and the spaces come after the root element, where they do no harm.
    for (char16_t c : u"<r" + Attributes(120000) + u"/>") units += {static_cast<char>(c >> 8), static_cast<char>(c)};
    while (units.size() % 3) units += {'\0', ' '};
    CTarn doc;
    ASSERT_TRUE(doc.Create());
    std::string run = N(
        doc.Base64Encode(reinterpret_cast<const std::uint8_t*>(units.data()), static_cast<std::int32_t>(units.size())));
    // Line breaks and equals signs do not belong in a UTF-7 run and would end it early, which
    // would leave the tag incomplete.
    run.erase(std::remove_if(run.begin(), run.end(), [](char c) { return c == '\r' || c == '\n' || c == '='; }),
              run.end());
    // Makes sure that the encoder gave the whole run; a short or empty one would be refused for
    // another reason and prove nothing.
    ASSERT_GT(run.size(), 1000000u);
    ExpectFileRefused(env, "<?xml version='1.0' encoding='UTF-7'?>+" + run + "-", "attributes hidden in UTF-7");

    // ISO-2022-JP writes kanji with bytes of ASCII punctuation ("\x1B$B<\"\x1B(B" is U+6ECB): the check
    // follows its escapes, so a kanji is no tag or quote, and tags where ASCII is in force still count.
    {
        const std::string kanji = "\x1B$B<\"\x1B(B";
        // The kanji's own bytes include "<" and a double quote. It is used both as attribute value
        // and as text, and the one real child <e/> shows that the tags around it were still
        // recognised.
        env.Write("jis.xml", "<?xml version='1.0' encoding='ISO-2022-JP'?><r a='" + kanji + "'>" + kanji + "<e/></r>");
        CTarn jis;
        EXPECT_TRUE(jis.Open(env.Path("jis.xml")));
        EXPECT_TRUE(jis.GetRoot()->GetAttribute(u"a") == u"\u6ecb");
        EXPECT_TRUE(jis.GetRoot()->GetValue() == u"\u6ecb");
        EXPECT_EQ(jis.GetRoot()->GetChildren()->GetCount(), 1);
        // The attribute is delimited by double quotes here. A check that took the quote byte
        // inside the kanji for the end of the value would lose its place; it has to find the real
        // end and then count the 1,025 attributes after it.
        ExpectFileRefused(
            env, "<?xml version='1.0' encoding='ISO-2022-JP'?><r a=\"" + kanji + "\"" + N(Attributes(1025)) + "/>",
            "attributes after a kanji in ISO-2022-JP");
        // Kanji whose bytes read "<A=A=A=..." are text, not a tag with too many attributes.
        std::string text = "\x1B$B<A";
        std::u16string expected = u"\u8cea";
        // 1,100 repetitions are more than the 1,025 attributes refused just above, so a check that
        // read these bytes as a tag would refuse the file.
        for (int i = 0; i < 1100; ++i) {
            text += "=A";
            expected += u"\u6c41";
        }
        env.Write("text.xml", "<?xml version='1.0' encoding='ISO-2022-JP'?><r>" + text + "\x1B(B</r>");
        CTarn fake;
        EXPECT_TRUE(fake.Open(env.Path("text.xml")));
        EXPECT_TRUE(fake.GetRoot()->GetValue() == expected);
    }

    // Encodings whose markup is ASCII open as before, those of several bytes per character included.
    struct Encoded {
        const char* encoding;
        // The bytes stand in the file exactly as given, in an attribute and in text. The second
        // character of the Shift_JIS row ends in 0x7B, an ASCII brace, so a trailing byte in the
        // ASCII range must not disturb the reading of the tags.
        std::string text;
        std::u16string expected;
    } const encoded[] = {
        {"ISO-8859-1", "\xE9", u"\u00e9"},
        {"windows-1252", "\x80", u"\u20ac"},
        {"Shift_JIS", "\x93\xFA\x96\x7B", u"\u65e5\u672c"},
        {"EUC-JP", "\xC6\xFC\xCB\xDC", u"\u65e5\u672c"},
        {"GB18030", "\xC8\xD5", u"\u65e5"},
        {"BIG5", "\xA4\xE9", u"\u65e5"},
        {"UTF-8", "\xC3\xA9", u"\u00e9"},
        {"KOI8-R", "\xC1", u"\u0430"},
    };
    for (const Encoded& e : encoded) {
        env.Write("encoded.xml", std::string("<?xml version='1.0' encoding='") + e.encoding + "'?><r a='" + e.text +
                                     "'>" + e.text + "</r>");
        CTarn opened;
        ASSERT_TRUE(opened.Open(env.Path("encoded.xml"))) << e.encoding;
        EXPECT_TRUE(opened.GetRoot()->GetValue() == e.expected) << e.encoding;
        EXPECT_TRUE(opened.GetRoot()->GetAttribute(u"a") == e.expected) << e.encoding;
    }
}

void NulByteInAFile(const Env& env) {
    using namespace std::string_literals;
    // The s suffix keeps the whole literal; without it each string would end at its first zero
    // byte and the case would test something else. In the UTF-16 row zero bytes are normal halves
    // of characters, so there the NUL has to be recognised as a whole unit of two zero bytes.
    for (const std::string& bytes :
         {"<r>a\0b</r>"s, "<r/>\0"s, "\0<r/>"s, "<r a='\0'/>"s, "<r\0/>"s, "<?xml version='1.0'?>\0<r/>"s,
          "<r>x</r>\n\0\n"s, "<!--\0--><r/>"s, "\xFF\xFE"s + Utf16(u"<r>", false) + "\0\0"s + Utf16(u"</r>", false)})
        ExpectFileRefused(env, bytes, "a NUL at byte " + std::to_string(bytes.find('\0')));
}

void EmptyAndOddFiles(const Env& env) {
    // Nothing at all, a byte order mark alone, white space, and a declaration with nothing after
    // it: none of them contains a root element, which a document needs.
    for (const std::string& bytes : {std::string(), std::string("\xEF\xBB\xBF"), std::string("\xFF\xFE"),
                                     std::string("   \n"), std::string("<?xml version='1.0'?>")})
        ExpectFileRefused(env, bytes, "no root element");
    env.Write("bom.xml", std::string("\xEF\xBB\xBF<r>\xC3\xA9</r>"));
    CTarn doc;
    EXPECT_TRUE(doc.Open(env.Path("bom.xml")));
    EXPECT_EQ(doc.GetRoot()->GetValue(), u"\u00e9");
}

void DeclarationsInLoadXml(const Env& env) {
    // The text is already characters: a declared encoding does not decode it again.
    for (const char16_t* encoding : {u"UTF-16", u"ISO-8859-1", u"windows-1252", u"UTF-8"}) {
        CTarn doc;
        EXPECT_TRUE(doc.LoadXml(u"<?xml version=\"1.0\" encoding=\"" + std::u16string(encoding) +
                                u"\"?><r>\u00e9\u20ac\U0001F600</r>"))
            << N(encoding);
        EXPECT_EQ(doc.GetRoot()->GetValue(), u"\u00e9\u20ac\U0001F600") << N(encoding);
    }
    CTarn doc;
    // One leading byte order mark is the text's own and is dropped; a second is content before the root.
    EXPECT_TRUE(doc.LoadXml(u"\uFEFF<r>x</r>"));
    EXPECT_EQ(doc.GetRoot()->GetName(), u"r");
    EXPECT_EQ(doc.GetRoot()->GetValue(), u"x");
    EXPECT_FALSE(doc.LoadXml(u"\uFEFF\uFEFF<r>x</r>"));
    (void)env;
}

// ---- strings handed to the API ------------------------------------------------------------------------------

// Every call that takes text refuses bad, and the document stays as it was.
void ExpectRefusedEverywhere(const Env& env, const std::u16string& bad, const std::string& what) {
    SCOPED_TRACE(what);
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(u"<r id='v'><a>old</a></r>"));
    ASSERT_TRUE(doc.Save(env.Path("state.xml")));
    // Two snapshots are taken before the calls: the saved text, to show that the document did not
    // change, and the list of files, to show that no save left anything. The list comes second, so
    // it already includes state.xml.
    const std::string before = ReadFile(env.File("state.xml"));
    const std::vector<std::string> listing = Listing(env.dir);
    CTarnNode root(doc.GetRoot());
    CTarnNode a(root.GetChild(u"a", 0));

    EXPECT_FALSE(a.SetValue(bad));
    EXPECT_FALSE(root.SetAttribute(u"n", bad));
    EXPECT_FALSE(root.SetAttribute(bad, u"v"));
    EXPECT_FALSE(root.SetAttribute(u"n", u"v", bad, u"urn:x"));
    EXPECT_FALSE(root.SetAttribute(u"n", u"v", u"p", bad));
    EXPECT_TRUE(root.GetChild(bad)->IsNull());
    EXPECT_TRUE(root.NewChild(bad)->IsNull());
    EXPECT_TRUE(doc.CreateNode(bad)->IsNull());
    EXPECT_TRUE(doc.CreateNode(u"b", bad, u"urn:x")->IsNull());
    EXPECT_TRUE(doc.CreateNode(u"b", u"p", bad)->IsNull());
    EXPECT_EQ(root.GetAttribute(bad), u"");
    EXPECT_EQ(root.GetAttribute(bad, 5), 5);
    // The name begins with an attribute that exists. If the library stopped at the bad character,
    // it would find id and return v.
    EXPECT_EQ(root.GetAttribute(u"id" + bad), u"") << "a name must not be cut at a bad character";
    EXPECT_TRUE(root.GetChild(u"a" + bad, 0)->IsNull()) << "a name must not be cut at a bad character";

    const std::u16string expr = u"//a" + bad + u"[. != 'x']";
    // A count of -1 means that the selection was refused; 0 would mean that it was evaluated and
    // found nothing.
    EXPECT_EQ(doc.SelectNodes(expr)->GetCount(), -1);
    EXPECT_TRUE(doc.SelectSingleNode(expr)->IsNull());
    EXPECT_EQ(root.SelectNodes(expr)->GetCount(), -1);
    EXPECT_TRUE(root.SelectSingleNode(expr)->IsNull());
    // These come after the selections above on purpose: a bad registration may spoil later ones,
    // and then a refusal would no longer be due to the expression itself.
    doc.AddSelectionNamespace(bad, u"urn:x");
    doc.AddSelectionNamespace(u"p", bad);

    // Any value the decoder would not give by chance. Refused input has to leave size alone, and
    // as the base64 on both sides of bad is valid, bad is the reason for the refusal.
    std::int32_t size = 77;
    EXPECT_FALSE(doc.Base64Decode(u"QUJD" + bad + u"QUJD", nullptr, size));
    EXPECT_EQ(size, 77);

    EXPECT_FALSE(doc.Save(env.Path("new.xml") + bad + u".xml"));
    EXPECT_FALSE(doc.SaveWithFormatted(env.Path("new.xml") + bad + u".xml"));
    EXPECT_FALSE(doc.SaveWithFormatted(env.Path("new.xml"), u"UTF-8" + bad));
    // Compared here, before s.xsl is written below, so that the list still has to match exactly.
    EXPECT_EQ(Listing(env.dir), listing) << "a refused save created a file";

    CTarn other;
    // state.xml exists and holds a good document, so Open could succeed here if it cut the path at
    // the bad character.
    EXPECT_FALSE(other.Open(env.Path("state.xml") + bad)) << "a path must not be cut at a bad character";
    EXPECT_FALSE(other.LoadXml(u"<r>" + bad + u"</r>"));
    EXPECT_FALSE(other.LoadXml(u"<r a='" + bad + u"'/>"));
    EXPECT_FALSE(other.LoadXml(u"<r/>" + bad));
    EXPECT_FALSE(other.Create(bad));
    EXPECT_FALSE(other.Create(u"r", bad, u"urn:x"));
    EXPECT_FALSE(other.Create(u"r", u"p", bad));

    env.Write("s.xsl", std::u16string(kStylesheetHead) + u"><xsl:template match='/'><o/></xsl:template>"
                                                         u"</xsl:stylesheet>");
    CXsl xsl;
    EXPECT_FALSE(xsl.Open(env.Path("s.xsl") + bad));
    // The stylesheet is now opened with its proper path, so the refusals that follow come from
    // their own arguments and not from the lack of a stylesheet.
    ASSERT_TRUE(xsl.Open(env.Path("s.xsl")));
    EXPECT_FALSE(xsl.AddParameter(u"p", bad));
    EXPECT_FALSE(xsl.AddParameter(bad, u"v"));
    EXPECT_FALSE(xsl.TransformToFile(doc, env.Path("out.html") + bad));
    EXPECT_FALSE(fs::exists(env.File("out.html")));

    ASSERT_TRUE(doc.Save(env.Path("state.xml")));
    EXPECT_EQ(ReadFile(env.File("state.xml")), before) << "a refused call changed the document";
}

void UnpairedSurrogates(const Env& env) {
    ExpectRefusedEverywhere(env, u"\xD800", "a lone high surrogate");
    ExpectRefusedEverywhere(env, u"\xDC00", "a lone low surrogate");
    ExpectRefusedEverywhere(env, u"\xDC00\xD800", "a reversed pair");
    ExpectRefusedEverywhere(env, u"x\xDBFF", "a high surrogate at the end");
}

void EmbeddedNuls(const Env& env) {
    // The length is given because a string made from the bare literal would end at the NUL and be
    // empty.
    ExpectRefusedEverywhere(env, std::u16string(u"\0", 1), "a NUL");
    ExpectRefusedEverywhere(env, std::u16string(u"\0garbage", 8), "a NUL before more text");
}

// A value no XML 1.0 document can hold is refused, or the library finds a form that opens again unchanged.
void CharactersXmlForbids(const Env& env) {
    for (const std::u16string& value : {std::u16string(u"\x01"), std::u16string(u"a\x1F"), std::u16string(u"\uFFFE"),
                                        std::u16string(u"\uFFFF"), std::u16string(u"\x0B\x0C")}) {
        CTarn doc;
        ASSERT_TRUE(doc.LoadXml(u"<r><a/></r>"));
        CTarnNode root(doc.GetRoot());
        // SetValue and SetAttribute may take the value or refuse it. What they take has to read
        // back unchanged and survive a save, while the same character inside markup is refused by
        // LoadXml in any case.
        const BOOL set = root.GetChild(u"a")->SetValue(value);
        const BOOL attributed = root.SetAttribute(u"n", value);
        if (set) { EXPECT_TRUE(root.GetChild(u"a")->GetValue() == value); }
        if (attributed) { EXPECT_TRUE(root.GetAttribute(u"n") == value); }
        ExpectSavesAndOpens(doc, env.dir, "forbidden");
        EXPECT_FALSE(doc.LoadXml(u"<r>" + value + u"</r>"));
    }
    CTarn doc;
    // A character reference is no way around the rule: it may only name a character that the
    // document could contain.
    EXPECT_FALSE(doc.LoadXml(u"<r>&#1;</r>"));
    EXPECT_FALSE(doc.LoadXml(u"<r a='&#xFFFE;'/>"));
}

// ---- names --------------------------------------------------------------------------------------------------

// No call makes an element or attribute of a name that is not one; a name that might be taken (qualified)
// must give a document that saves and opens again.
void ExpectNameHandled(const Env& env, const std::u16string& name, bool mayBeTaken) {
    SCOPED_TRACE(N(name));
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(u"<r xmlns:a='urn:a'><a:b/><x/></r>"));
    CTarnNode root(doc.GetRoot());
    const std::u16string before = Summary(doc);

    // With 0 as second argument a lookup creates nothing, so it runs before the call without it,
    // which adds a child it cannot find. The other way round it could meet an element that this
    // function has just made.
    EXPECT_TRUE(root.GetChild(name, 0)->IsNull()) << "a bad or qualified name never matches";
    const bool made = !root.GetChild(name)->IsNull();
    const bool appended = !root.NewChild(name)->IsNull();
    CTarnNode created(doc.CreateNode(name));
    CTarnNode prefixed(doc.CreateNode(u"n", name, u"urn:n"));
    const BOOL attributed = root.SetAttribute(name, u"v");
    const BOOL prefixAttributed = root.SetAttribute(u"n", u"v", name, u"urn:n");
    EXPECT_EQ(root.GetAttribute(name, u"default"), attributed ? u"v" : u"default");
    if (!mayBeTaken) {
        EXPECT_FALSE(made);
        EXPECT_FALSE(appended);
        EXPECT_TRUE(created.IsNull());
        EXPECT_FALSE(attributed);
        // The nodes from CreateNode are not attached yet, so the tree must still be the one from
        // the start. That is why they are attached further down, after this comparison.
        EXPECT_TRUE(Summary(doc) == before) << "a refused name changed the document";
    }
    // A prefix may not contain a colon, so even a:b, acceptable as a qualified name, is refused
    // here. The empty string is left out because it means no prefix.
    if (!name.empty()) {
        EXPECT_TRUE(prefixed.IsNull()) << "not a prefix";
        EXPECT_FALSE(prefixAttributed) << "not a prefix";
    }
    if (!prefixed.IsNull()) root.AttachChild(prefixed);
    if (!created.IsNull()) root.AttachChild(created);
    ExpectSavesAndOpens(doc, env.dir, "names");

    CTarn other;
    if (!mayBeTaken) { EXPECT_FALSE(other.Create(name)); }
    if (!name.empty()) { EXPECT_FALSE(other.Create(u"r", name, u"urn:n")); }
}

void NamesWithAColon(const Env& env) {
    // The prefix a is declared in the test document and q is not. Both may be taken or refused,
    // but a document that took one of them has to save and open again. The names in the loop below
    // have an empty part or too many colons and must be refused.
    ExpectNameHandled(env, u"a:b", true);
    ExpectNameHandled(env, u"q:b", true);
    for (const char16_t* name : {u":b", u"a:", u"a:b:c", u":"}) ExpectNameHandled(env, name, false);
}

void NamesWithALeadingDigit(const Env& env) {
    // Digits, hyphen, full stop and the combining accent U+0300 are allowed inside a name but not
    // as its first character.
    for (const char16_t* name : {u"1a", u"9", u"-a", u".a", u"\u0300a"}) ExpectNameHandled(env, name, false);
}

void NamesWithAnApostrophe(const Env& env) {
    for (const char16_t* name : {u"a'b", u"'", u"a''", u"'a'"}) ExpectNameHandled(env, name, false);
    // The documented case: the apostrophe makes the lookup fail, and nothing is created.
    CTarn doc;
    ASSERT_TRUE(doc.Create());
    EXPECT_TRUE(doc.GetRoot()->GetChild(u"it's")->IsNull());
    EXPECT_EQ(doc.GetRoot()->GetChildren()->GetCount(), 0);
}

void NamesWithASpace(const Env& env) {
    // White space is tried in front, in the middle and at the end, so a name must be refused
    // rather than trimmed. The others would end the tag or start other markup if they were written
    // as they are.
    for (const char16_t* name : {u"a b", u" a", u"a ", u"a\tb", u"a\nb", u"", u"a<b", u"a&b", u"a=b", u"a\"b"})
        ExpectNameHandled(env, name, false);
}

void ReservedNames(const Env& env) {
    // Namespace declarations are not attributes to set: either refused or written so that they read back.
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(u"<r/>"));
    CTarnNode root(doc.GetRoot());
    // The return values are ignored because each call may be refused. They try xmlns as a name,
    // xmlns and xml as prefixes with a foreign namespace, and xml:lang in its proper form;
    // whatever was taken has to come out as a document that opens again.
    root.SetAttribute(u"xmlns", u"urn:x");
    root.SetAttribute(u"q", u"urn:q", u"xmlns", u"http://www.w3.org/2000/xmlns/");
    root.SetAttribute(u"w", u"v", u"xml", u"urn:not-xml");
    root.SetAttribute(u"z", u"v", u"xmlns", u"urn:z");
    root.SetAttribute(u"lang", u"en", u"xml", u"http://www.w3.org/XML/1998/namespace");
    CTarnNode element(doc.CreateNode(u"e", u"xmlns", u"urn:e"));
    if (!element.IsNull()) root.AttachChild(element);
    ExpectSavesAndOpens(doc, env.dir, "reserved");
}

void NamespaceUris(const Env& env) {
    // Whatever namespace name the library accepts, it writes in a form that opens again; found by fuzzing
    // ("<r xmlns='urn:&amp;d'/>" was saved with a raw "&").
    for (const char16_t* uri : {u"urn:a&b", u"urn:a<b", u"urn:a\"b", u"urn:a'b", u"urn:a b", u"urn:\u00e9",
                                u"urn:a&amp;b", u"urn:%41", u"urn:a>b"}) {
        SCOPED_TRACE(N(uri));
        CTarn doc;
        ASSERT_TRUE(doc.Create());
        CTarnNode root(doc.GetRoot());
        // The namespace is used in three ways: with a prefix on an attribute, with a prefix on an
        // element, and as the default of an element without prefix. Each leads to a declaration
        // whose value has to be escaped. In urn:a&amp;b the five characters after the a are part
        // of the name, so the file needs &amp;amp; there.
        root.SetAttribute(u"n", u"v", u"p", uri);
        CTarnNode element(doc.CreateNode(u"e", u"q", uri));
        if (!element.IsNull()) root.AttachChild(element);
        CTarnNode unprefixed(doc.CreateNode(u"f", u"", uri));
        if (!unprefixed.IsNull()) root.AttachChild(unprefixed);
        ExpectSavesAndOpens(doc, env.dir, "uri");
    }
    for (const char16_t* xml : {u"<r xmlns='urn:&amp;d'/>", u"<r xmlns:p='urn:&amp;&#x3C;' p:a='1'/>",
                                u"<r xmlns='urn:&#34;'/>", u"<r xmlns:p='urn:&#xE9;' p:a='1'/>"}) {
        SCOPED_TRACE(N(xml));
        CTarn doc;
        if (doc.LoadXml(xml)) ExpectSavesAndOpens(doc, env.dir, "declared");
    }
}

// ---- XPath --------------------------------------------------------------------------------------------------

void ExpectSelectionRefused(CTarn& doc, const std::u16string& expr) {
    // Each expression goes through the document and through the root node, for a list and for a
    // single node. A refusal is a list with count -1 and a null node; an empty list would not
    // pass.
    SCOPED_TRACE(N(expr));
    EXPECT_EQ(doc.SelectNodes(expr)->GetCount(), -1);
    EXPECT_TRUE(doc.SelectSingleNode(expr)->IsNull());
    CTarnNode root(doc.GetRoot());
    EXPECT_EQ(root.SelectNodes(expr)->GetCount(), -1);
    EXPECT_TRUE(root.SelectSingleNode(expr)->IsNull());
}

// Holds two elements a without a namespace, one of them nested, and one in urn:p. The prefix p is
// declared here, but a selection knows it only after AddSelectionNamespace.
constexpr char16_t kSelectionDocument[] =
    u"<r xmlns:p='urn:p'><a id='1'>x</a><p:a id='2'/><b><a id='3'/></b><!-- c --><?pi d?></r>";

void InvalidXPath(const Env&) {
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(kSelectionDocument));
    // Most of these break the grammar. $undefined is well formed but names a variable without a
    // value, so it fails only when it is evaluated.
    for (const char16_t* expr :
         {u"//a[", u"", u"]]", u"a/", u"@", u"//a[@id=", u"1 +", u"///", u"//*[", u"a b", u"'unterminated",
          u"//a[@id=1]]", u"child::", u"unknown-axis::a", u"$undefined", u"//a[position() = ]", u"\u00e9("})
        ExpectSelectionRefused(doc, expr);
}

void UnknownXPathFunctions(const Env&) {
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(kSelectionDocument));
    // document, key, current and generate-id come from XSLT and not from XPath itself, so a
    // selection must not know them; document could otherwise read other files.
    for (const char16_t* expr : {u"foo()", u"//a[bar(.)]", u"//a[p:f()]", u"document('x')", u"key('k', 1)",
                                 u"current()", u"//a[generate-id()]"})
        ExpectSelectionRefused(doc, expr);
}

void UndefinedXPathPrefixes(const Env&) {
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(kSelectionDocument));
    for (const char16_t* expr : {u"//x:a", u"x:*", u"//@x:id", u"//p:a", u"//a[@p:id]"})
        ExpectSelectionRefused(doc, expr);
    doc.AddSelectionNamespace(u"p", u"urn:p");
    EXPECT_EQ(doc.SelectNodes(u"//p:a")->GetCount(), 1) << "a registered prefix works";
    // Registering p must not make every prefix acceptable: q is still unknown.
    ExpectSelectionRefused(doc, u"//q:a");
}

void OddXPath(const Env&) {
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(kSelectionDocument));
    // Deep or long expressions: refused or answered, never a crash.
    for (const std::u16string& expr :
         {Repeat(u"(", 100000) + u"1" + Repeat(u")", 100000), Repeat(u"not(", 50000) + u"1" + Repeat(u")", 50000),
          Repeat(u"//a[", 10000) + u"1" + Repeat(u"]", 10000), Repeat(u"-", 100000) + u"1",
          Repeat(u"//a|", 100000) + u"//a", u"//a[" + Repeat(u"@id or ", 100000) + u"@id]",
          u"'" + Repeat(u"x", 1000000) + u"'"}) {
        // Either answer will do, refusal or a count, but both calls have to agree: the single node
        // is null exactly when the list is refused or empty.
        const std::int32_t count = doc.SelectNodes(expr)->GetCount();
        EXPECT_GE(count, -1);
        EXPECT_EQ(doc.SelectSingleNode(expr)->IsNull(), count <= 0);
    }
    // Values that are not node-sets select no node.
    for (const char16_t* expr : {u"1 + 1", u"count(//a)", u"'text'", u"true()", u"string(/)"}) {
        const std::int32_t count = doc.SelectNodes(expr)->GetCount();
        EXPECT_TRUE(count == -1 || count == 0) << N(expr);
        EXPECT_TRUE(doc.SelectSingleNode(expr)->IsNull()) << N(expr);
    }
    // Registrations that make the namespace text unacceptable are absorbed.
    for (const auto& [prefix, uri] : {std::pair<std::u16string, std::u16string>{u"p", u"urn:it's"},
                                      {u"", u"urn:x"},
                                      {u"a b", u"urn:x"},
                                      {u"xmlns", u"urn:x"},
                                      {u"q", u""},
                                      {u"1p", u"urn:x"}}) {
        // A new document for each pair, so that one bad registration cannot influence the next.
        CTarn other;
        ASSERT_TRUE(other.LoadXml(kSelectionDocument));
        other.AddSelectionNamespace(prefix, uri);
        EXPECT_GE(other.SelectNodes(u"//a")->GetCount(), -1);
        EXPECT_GE(other.SelectNodes(u"//p:a")->GetCount(), -1);
    }
}

void NodesThatAreNotElements(const Env& env) {
    // Selections reach the document node, attributes, text, comments, PIs and namespace nodes; every change
    // through them either works or is refused, and the tree stays a document that opens again.
    for (const char16_t* expr : {u"/", u"//@*", u"//text()", u"//comment()", u"//processing-instruction()",
                                 u"//namespace::*", u"/r/namespace::p", u"//@id/.."}) {
        SCOPED_TRACE(N(expr));
        CTarn doc;
        ASSERT_TRUE(doc.LoadXml(kSelectionDocument));
        CTarnNode root(doc.GetRoot());
        CTarnNodes found(doc.SelectNodes(expr));
        // Namespace nodes are no nodes of the tree: a list-less answer is acceptable for them alone.
        if (std::u16string_view(expr).find(u"namespace::") != std::u16string_view::npos && found.GetCount() < 0)
            continue;
        ASSERT_GE(found.GetCount(), 0);
        // The calls run on every node found, whatever its kind, and their results are ignored.
        // Attaching the node to the root and then the root to the node asks for a cycle, which
        // must not come about, as the checks after the loop walk and save the tree.
        for (std::int32_t i = 0; i < found.GetCount(); ++i) {
            CTarnNode node(found[i]);
            node.GetName();
            node.GetValue();
            node.GetAttribute(u"id");
            node.GetChildren()->GetCount();
            node.SelectNodes(u"..")->GetCount();
            node.NewChild(u"n");
            node.GetChild(u"g");
            node.SetAttribute(u"k", u"v");
            root.AttachChild(node);
            node.AttachChild(root);
            node.SetValue(u"v");
        }
        EXPECT_FALSE(CTarnNode(doc.GetRoot()).IsNull()) << "the document keeps its root element";
        ExpectSavesAndOpens(doc, env.dir, "nodes");
        // The second half is about lifetime. The nodes are selected again because the changes
        // above may have moved or replaced them. They are then detached, emptied, and asked for
        // their names after Close, when the handles are all that is left to keep them.
        found = doc.SelectNodes(expr);
        for (std::int32_t i = 0; i < found.GetCount(); ++i) CTarnNode(found[i]).Detach();
        for (std::int32_t i = 0; i < found.GetCount(); ++i) CTarnNode(found[i]).RemoveChildren();
        doc.Close();
        for (std::int32_t i = 0; i < found.GetCount(); ++i) CTarnNode(found[i]).GetName();
    }
}

void ReattachedThroughADescendantHandle(const Env& env) {
    // Found by fuzzing: an element that left the tree, held only through a handle on its text, is put back;
    // the document then freed a node twice.
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(u"<r><x>text</x></r>"));
    CTarnNode root(doc.GetRoot());
    CTarnNode text(root.SelectSingleNode(u"x/text()"));
    // Setting the root's value removes <x> from the tree. From here on, the handle on its text is
    // the only one that leads into the removed part.
    ASSERT_TRUE(root.SetValue(u"v"));
    {
        // The handle x ends with this block, so at the save the element is held by the tree it was
        // put back into and, indirectly, by the handle on its text.
        CTarnNode x(text.SelectSingleNode(u".."));
        ASSERT_FALSE(x.IsNull());
        root.AttachChild(x);
    }
    // The root's own text v comes first and the text of the reattached <x> after it.
    EXPECT_EQ(root.GetValue(), u"vtext");
    ExpectSavesAndOpens(doc, env.dir, "reattached");
    // The same with the element emptied first, and with the document closed while the handle lives.
    CTarn other;
    ASSERT_TRUE(other.LoadXml(u"<r><x>text<d/></x></r>"));
    CTarnNode otherRoot(other.GetRoot());
    CTarnNode otherText(otherRoot.SelectSingleNode(u"x/text()"));
    ASSERT_TRUE(otherRoot.SetValue(u"v"));
    CTarnNode x(otherText.SelectSingleNode(u".."));
    // The new value replaces both children of x, so the old text node now stands alone, held by
    // otherText. It therefore adds nothing to the value vw and can still be read after Close.
    ASSERT_TRUE(x.SetValue(u"w"));
    otherRoot.AttachChild(x);
    EXPECT_EQ(otherRoot.GetValue(), u"vw");
    other.Close();
    EXPECT_EQ(otherText.GetValue(), u"text");
}

// ---- paths ----------------------------------------------------------------------------------------------

CTarn& Loaded(CTarn& doc) {
    EXPECT_TRUE(doc.LoadXml(u"<r><a>kept</a></r>"));
    return doc;
}

void ExpectStillLoaded(CTarn& doc, const std::string& what) {
    EXPECT_EQ(doc.GetRoot()->GetChild(u"a", 0)->GetValue(), u"kept")
        << what << ": a failed Open discarded the document";
}

void ExpectEveryPathCallRefused(const Env& env, const std::u16string& path, const std::string& what) {
    SCOPED_TRACE(what);
    const std::vector<std::string> listing = Listing(env.dir);
    CTarn doc;
    Loaded(doc);
    // The document is loaded before the failing Open, so the check that follows shows that the old
    // content was kept and not replaced by an empty document.
    EXPECT_FALSE(doc.Open(path));
    ExpectStillLoaded(doc, what);
    EXPECT_FALSE(doc.Save(path));
    EXPECT_FALSE(doc.SaveWithFormatted(path));
    CXsl xsl;
    EXPECT_FALSE(xsl.Open(path));
    // A working stylesheet is needed so that TransformToFile fails because of the path. It is
    // removed again before the lists are compared.
    env.Write("ok.xsl", std::u16string(kStylesheetHead) + u"><xsl:template match='/'><o/></xsl:template>"
                                                          u"</xsl:stylesheet>");
    ASSERT_TRUE(xsl.Open(env.Path("ok.xsl")));
    EXPECT_FALSE(xsl.TransformToFile(doc, path));
    fs::remove(env.File("ok.xsl"));
    EXPECT_EQ(Listing(env.dir), listing) << "a refused path left a file behind";
}

void EmptyPath(const Env& env) {
    ExpectEveryPathCallRefused(env, u"", "empty");
    CTarn doc;
    Loaded(doc);
    EXPECT_FALSE(doc.Save()) << "no stored path after LoadXml";
    EXPECT_FALSE(doc.SaveWithFormatted());
}

void FolderPath(const Env& env) {
    fs::create_directory(env.File("folder"));
    ExpectEveryPathCallRefused(env, env.Path("folder"), "a folder");
    ExpectEveryPathCallRefused(env, env.Path("folder/"), "a folder with a slash");
    ExpectEveryPathCallRefused(env, env.Path("folder/."), "a folder's dot");
    ExpectEveryPathCallRefused(env, u"/", "the root folder");
    // Saving must neither replace the folder by a file nor leave a temporary file inside it.
    EXPECT_TRUE(fs::is_directory(env.File("folder")));
    EXPECT_TRUE(fs::is_empty(env.File("folder")));
}

void TooLongPath(const Env& env) {
    // 256 + 4 bytes make 260, more than the 255 that common Linux file systems allow for one name.
    ExpectEveryPathCallRefused(env, env.Path(std::string(256, 'n') + ".xml"), "a 260-byte name");
    ExpectEveryPathCallRefused(env, env.Path(std::string(300, 'n')), "a 300-byte name");
    std::string deep;
    // 25 parts of 201 bytes make 5,025. Each part is a valid name, so it is the length of the
    // whole path, above the limit of 4,096, that has to be handled.
    for (int i = 0; i < 25; ++i) deep += std::string(200, 'd') + "/";
    ExpectEveryPathCallRefused(env, env.Path(deep + "a.xml"), "a 5000-byte path");
    ExpectEveryPathCallRefused(env, env.Path(std::string(100000, 'x')), "a 100,000-byte name");
}

// The document saves to path, in both forms, and opens again from it; the file has exactly that name.
void ExpectPathWorks(const std::u16string& path, const fs::path& file, const std::string& what) {
    SCOPED_TRACE(what);
    CTarn doc;
    Loaded(doc);
    for (const bool formatted : {false, true}) {
        const BOOL saved = formatted ? doc.SaveWithFormatted(path, u"UTF-8") : doc.Save(path);
        EXPECT_TRUE(saved) << (formatted ? "SaveWithFormatted" : "Save");
        if (!saved) continue;
        // The file is looked up by the expected path and not through the library, so a name that
        // was decoded or changed in the same way on saving and on opening is noticed.
        EXPECT_TRUE(fs::is_regular_file(file)) << "not saved under exactly that name";
        CTarn again;
        EXPECT_TRUE(again.Open(path));
        EXPECT_EQ(again.GetRoot()->GetChild(u"a", 0)->GetValue(), u"kept") << "the file does not hold the document";
        // Removed after each round, so that the formatted save cannot pass thanks to the file of
        // the plain one.
        fs::remove(file);
    }
}

void LongestNames(const Env& env) {
    // A 255-byte name is a valid name; the save must not fail because of its temporary file.
    const std::string name = std::string(251, 'n') + ".xml";
    ExpectPathWorks(env.Path(name), env.File(name), "a 255-byte name");
    std::string wide(3, 'w');
    // 3 + 84 * 3 is 255 bytes. A temporary name made by cutting this one at a fixed number of
    // bytes could split a character.
    for (int i = 0; i < 84; ++i) wide += "\xE6\x97\xA5";
    ExpectPathWorks(env.Path(wide), env.File(wide), "a 255-byte name of three-byte characters");
    std::string deep;
    // 15 folders of 251 bytes make 3,765, so the full path stays below 4,096 as long as the test
    // folder's own path is short.
    for (int i = 0; i < 15; ++i) deep += std::string(250, 'd') + "/";
    fs::create_directories(env.File(deep));
    ExpectPathWorks(env.Path(deep + "a.xml"), env.File(deep + "a.xml"), "a 3,800-byte path");
    fs::remove_all(env.File(std::string(250, 'd')));
    EXPECT_EQ(Listing(env.dir), std::vector<std::string>{"secret.txt"}) << "a temporary file was left behind";
}

void OddCharactersInPaths(const Env& env) {
    // Many of these mean something in a web address, a shell or XML. The path has to be taken
    // literally: %20 is not a space, nothing ends at # or ?, and &amp; stays five characters.
    for (const char* name : {" leading space.xml",
                             "trailing space .xml",
                             "quote\".xml",
                             "apos'trophe.xml",
                             "per%20cent.xml",
                             "hash#frag.xml",
                             "what?query=1.xml",
                             "amp&amp;.xml",
                             "star*.xml",
                             "back\\slash.xml",
                             "new\nline.xml",
                             "tab\t.xml",
                             "\xC3\xA9t\xC3\xA9.xml",
                             "\xE6\x97\xA5\xE6\x9C\xAC.xml",
                             "\xF0\x9F\x98\x80.xml",
                             "-dash.xml",
                             "~tilde.xml",
                             "[brackets].xml",
                             "{braces}.xml",
                             "<angle>.xml",
                             "|pipe.xml",
                             ";semi.xml",
                             "$HOME.xml",
                             "`tick`.xml",
                             "!bang.xml",
                             "colon:name.xml",
                             "file:",
                             "\x01\x1F.xml",
                             "\x7F.xml",
                             ".hidden",
                             "...",
                             "noextension"})
        ExpectPathWorks(env.Path(name), env.File(name), std::string("name ") + name);
    EXPECT_EQ(Listing(env.dir), std::vector<std::string>{"secret.txt"}) << "a temporary file was left behind";
}

void UrlLikePaths(const Env& env) {
    // A path is a file name: these name local files that do not exist (relative to the working folder).
    env.Write("exists.xml", std::string("<r><a>other</a></r>"));
    ExpectEveryPathCallRefused(env, env.net.Url("x.xml"), "an http address");
    ExpectEveryPathCallRefused(env, u"file://" + env.Path("exists.xml"), "a file address of an existing file");
    ExpectEveryPathCallRefused(env, u"file:" + env.Path("exists.xml"), "a short file address of an existing file");
    ExpectEveryPathCallRefused(env, u"ftp://127.0.0.1/x.xml", "an ftp address");
    EXPECT_EQ(ReadFile(env.File("exists.xml")), "<r><a>other</a></r>");
    fs::remove(env.File("exists.xml"));
    // The same text as a local path: a folder "http:" and so on, written and read like any other file.
    const std::string local = "http:/127.0.0.1:" + N(env.net.Url("")).substr(17) + "x.xml";
    fs::create_directories(env.File(local).parent_path());
    ExpectPathWorks(env.Path("http://127.0.0.1:" + N(env.net.Url("")).substr(17) + "x.xml"), env.File(local),
                    "an address inside a local path");
    fs::remove_all(env.File("http:"));
}

void SpecialFiles(const Env& env) {
    // None of these is a regular file. The last two have no end, so reading until the end would
    // not finish, while the first one is empty.
    for (const char16_t* device : {u"/dev/null", u"/dev/zero", u"/dev/urandom"}) {
        CTarn doc;
        Loaded(doc);
        EXPECT_FALSE(doc.Open(device)) << N(device);
        ExpectStillLoaded(doc, N(device));
        CXsl xsl;
        EXPECT_FALSE(xsl.Open(device)) << N(device);
    }
    ASSERT_EQ(::mkfifo(env.File("fifo").c_str(), 0600), 0);
    {
        FifoRescuer rescuer(env.File("fifo"));
        ExpectEveryPathCallRefused(env, env.Path("fifo"), "a FIFO");
        // Asked while the helper thread is still running. A call that waited for the other end of
        // the FIFO would have been freed after two seconds and counted.
        EXPECT_EQ(rescuer.Rescued(), 0) << "a call blocked on a FIFO";
    }
    // A save that writes a new file and renames it over the target would have turned the FIFO into
    // a regular file.
    EXPECT_EQ(fs::status(env.File("fifo")).type(), fs::file_type::fifo);
    fs::remove(env.File("fifo"));
}

// ---- stylesheets --------------------------------------------------------------------------------------------

void StylesheetsReachNoNetworkAndWriteNoFiles(const Env& env) {
    const std::u16string head = kStylesheetHead;
    CTarn doc;
    Loaded(doc);
    const auto transform = [&](const std::u16string& body, const char* what) {
        env.Write("hostile.xsl", head + body + u"</xsl:stylesheet>");
        CXsl xsl;
        // A stylesheet may be refused at Open or fail later; both are fine. What matters is what
        // exists afterwards: no written.txt, and no marker in the output if there is any.
        if (xsl.Open(env.Path("hostile.xsl"))) xsl.TransformToFile(doc, env.Path("out.html"));
        EXPECT_FALSE(fs::exists(env.File("written.txt"))) << what;
        if (fs::exists(env.File("out.html"))) {
            EXPECT_EQ(ReadFile(env.File("out.html")).find(kMarker), std::string::npos) << what;
        }
        // Removed after each stylesheet, so that the next one is not judged by old output.
        fs::remove(env.File("out.html"));
    };
    transform(u"><xsl:import href='" + env.net.Url("i.xsl") + u"'/>", "xsl:import over http");
    transform(u"><xsl:include href='" + env.net.Url("i.xsl") + u"'/>", "xsl:include over http");
    transform(u"><xsl:template match='/'><o><xsl:copy-of select=\"document('" + env.net.Url("d.xml") +
                  u"')\"/></o></xsl:template>",
              "document() over http");
    // The element asks the processor to write a second file. It is tried as an EXSLT extension
    // here and as xsl:document in the next call, which processors may treat separately.
    transform(u" xmlns:exsl='http://exslt.org/common' extension-element-prefixes='exsl'><xsl:template match='/'>"
              u"<exsl:document href='" +
                  env.Path("written.txt") + u"' method='text'>x</exsl:document></xsl:template>",
              "exsl:document");
    transform(u"><xsl:template match='/'><xsl:document href='" + env.Path("written.txt") +
                  u"' method='text'>x</xsl:document></xsl:template>",
              "xsl:document");
    // A document the stylesheet reads may not pull in other files or the network either.
    env.Write("side.xml", u"<!DOCTYPE s [<!ENTITY x SYSTEM \"secret.txt\"><!ENTITY h SYSTEM \"" + env.net.Url("h.xml") +
                              u"\">]><s>&x;&h;</s>");
    // The stylesheet itself is harmless; the entities are in the document it loads. The parser
    // behind document() therefore needs the same limits as Open.
    transform(u"><xsl:template match='/'><o><xsl:value-of select=\"document('side.xml')\"/></o></xsl:template>",
              "document() of a file with external entities");
    env.Write("laughs.xml", LaughsDtd() + u"<s>&l9;</s>");
    // string-length needs the full text of the document but would put only a number into the
    // output, so the expansion has to be stopped while parsing.
    transform(u"><xsl:template match='/'><o><xsl:value-of select=\"string-length(document('laughs.xml'))\"/>"
              u"</o></xsl:template>",
              "document() of billion laughs");
}

void HostileStylesheetFiles(const Env& env) {
    CXsl xsl;
    // The DTD names r as root, which matters to validation only, so the expansion of l9 is what
    // has to make Open fail.
    env.Write("laughs.xsl", LaughsDtd() + std::u16string(kStylesheetHead) +
                                u"><xsl:template match='/'>&l9;</xsl:template></xsl:stylesheet>");
    EXPECT_FALSE(xsl.Open(env.Path("laughs.xsl"))) << "billion laughs in a stylesheet";
    env.Write("deep.xsl", std::u16string(kStylesheetHead) + u"><xsl:template match='/'>" + Nested(kMaxDepth + 10) +
                              u"</xsl:template></xsl:stylesheet>");
    EXPECT_FALSE(xsl.Open(env.Path("deep.xsl"))) << "nesting beyond the bound in a stylesheet";
    ASSERT_EQ(::mkfifo(env.File("fifo.xml").c_str(), 0600), 0);
    // Lives until the end of the function, so it covers the transformation with document() as well
    // as the import.
    FifoRescuer rescuer(env.File("fifo.xml"));
    env.Write("fifo.xsl", std::u16string(kStylesheetHead) +
                              u"><xsl:template match='/'><o><xsl:value-of select=\"document('fifo.xml')\"/></o>"
                              u"</xsl:template></xsl:stylesheet>");
    CTarn doc;
    Loaded(doc);
    // Neither this nor the import below has to succeed; the rescuer's count at the end tells
    // whether one of them waited on the FIFO.
    if (xsl.Open(env.Path("fifo.xsl"))) xsl.TransformToFile(doc, env.Path("out.html"));
    env.Write("import-fifo.xsl", std::u16string(kStylesheetHead) + u"><xsl:import href='fifo.xml'/></xsl:stylesheet>");
    xsl.Open(env.Path("import-fifo.xsl"));
    EXPECT_EQ(rescuer.Rescued(), 0) << "a stylesheet's document() or xsl:import blocked on a FIFO";
}

// ---- the table ----------------------------------------------------------------------------------------------

const HostileCase kCases[] = {
    {"BillionLaughs", BillionLaughs},
    {"QuadraticBlowup", QuadraticBlowup},
    {"EntitiesWithinTheBudget", EntitiesWithinTheBudget},
    {"EntityBudgetAtEightMebicharacters", EntityBudgetAtEightMebicharacters},
    {"EntityBudgetAtFourTimesTheInput", EntityBudgetAtFourTimesTheInput},
    {"ExternalEntityToALocalFile", ExternalEntityToALocalFile},
    {"ExternalEntityOverHttp", ExternalEntityOverHttp},
    {"ExternalDtd", ExternalDtd},
    {"DeclarationsInTheInternalSubset", DeclarationsInTheInternalSubset},
    {"NestingAtTheBound", NestingAtTheBound},
    {"NestingBeyondTheBound", NestingBeyondTheBound},
    {"DeepContentModel", DeepContentModel},
    {"FiftyMegabyteAttribute", FiftyMegabyteAttribute},
    {"MillionAttributes", MillionAttributes},
    {"ManyNamespaceDeclarations", ManyNamespaceDeclarations},
    {"AttributesAtTheBound", AttributesAtTheBound},
    {"AttributesBeyondTheBound", AttributesBeyondTheBound},
    {"ManyElementsAtTheAttributeBound", ManyElementsAtTheAttributeBound},
    {"DefaultsFromTheInternalSubset", DefaultsFromTheInternalSubset},
    {"EntityHoldingManyAttributes", EntityHoldingManyAttributes},
    {"InvalidUtf8InAFile", InvalidUtf8InAFile},
    {"Utf16Files", Utf16Files},
    {"AsciiIncompatibleEncodings", AsciiIncompatibleEncodings},
    {"NulByteInAFile", NulByteInAFile},
    {"EmptyAndOddFiles", EmptyAndOddFiles},
    {"DeclarationsInLoadXml", DeclarationsInLoadXml},
    {"UnpairedSurrogates", UnpairedSurrogates},
    {"EmbeddedNuls", EmbeddedNuls},
    {"CharactersXmlForbids", CharactersXmlForbids},
    {"NamesWithAColon", NamesWithAColon},
    {"NamesWithALeadingDigit", NamesWithALeadingDigit},
    {"NamesWithAnApostrophe", NamesWithAnApostrophe},
    {"NamesWithASpace", NamesWithASpace},
    {"ReservedNames", ReservedNames},
    {"NamespaceUris", NamespaceUris},
    {"InvalidXPath", InvalidXPath},
    {"UnknownXPathFunctions", UnknownXPathFunctions},
    {"UndefinedXPathPrefixes", UndefinedXPathPrefixes},
    {"OddXPath", OddXPath},
    {"NodesThatAreNotElements", NodesThatAreNotElements},
    {"ReattachedThroughADescendantHandle", ReattachedThroughADescendantHandle},
    {"EmptyPath", EmptyPath},
    {"FolderPath", FolderPath},
    {"TooLongPath", TooLongPath},
    {"LongestNames", LongestNames},
    {"OddCharactersInPaths", OddCharactersInPaths},
    {"UrlLikePaths", UrlLikePaths},
    {"SpecialFiles", SpecialFiles},
    {"StylesheetsReachNoNetworkAndWriteNoFiles", StylesheetsReachNoNetworkAndWriteNoFiles},
    {"HostileStylesheetFiles", HostileStylesheetFiles},
};

class Hostile : public TempDir, public ::testing::WithParamInterface<HostileCase> {
protected:
    // The first use of the engine initialises libxml2 and libxslt once; that is not a case's cost.
    static void SetUpTestSuite() {
        // Parsing, a selection, base64 and the opening of a stylesheet are each used once, so
        // memory that the libraries keep for good is allocated before the first case measures its
        // heap. The stylesheet path does not exist on purpose; the failed attempt is enough.
        CTarn doc;
        doc.LoadXml(u"<r a='1'><b/></r>");
        doc.SelectNodes(u"//b")->GetCount();
        doc.Base64Encode(reinterpret_cast<const std::uint8_t*>("x"), 1);
        CXsl xsl;
        xsl.Open(u"/nonexistent.xsl");
    }
};

TEST_P(Hostile, FailsCleanlyOrSucceedsCorrectly) {
    Listener net;
    // Without the listener, zero connections would prove nothing, so the test stops here.
    ASSERT_TRUE(net.Ready()) << "no loopback listener";
    const Env env{dir, net};
    env.Write("secret.txt", kMarker);

    std::string printed;
    const std::size_t heapBefore = HeapInUse();
    const auto start = std::chrono::steady_clock::now();
    {
        StderrCapture capture;
        // An ASSERT inside a case leaves that function alone, so the checks on time, output,
        // network and heap still run after it. The block ends the capture before they do, so that
        // nothing of the test's own is captured.
        GetParam().run(env);
        printed = capture.Stop();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::size_t heapAfter = HeapInUse();

    // Printed after the capture has ended and also recorded as a property, so the time appears in
    // the log and in the XML report of a run that passes as well.
    std::printf("[ measured ] %s: %.3f s\n", GetParam().name, seconds);
    RecordProperty("seconds", std::to_string(seconds));
    EXPECT_EQ(printed, "") << "the library printed to stderr";
    EXPECT_LT(seconds, kTimeBoundSeconds * SlowFactor()) << "too slow for a bounded engine";
    EXPECT_EQ(net.Connections(), 0) << "the library reached the network";
    // The slack is added to the first value instead of subtracting the two: they are unsigned, and
    // the difference would wrap to a huge number if the heap had shrunk. The message does
    // subtract, but it is used only after the heap has grown.
    EXPECT_LT(heapAfter, heapBefore + kHeapSlack) << "the heap grew by " << (heapAfter - heapBefore) << " bytes";
}

// googletest accepts letters, digits and underscores in these names and wants each of them once,
// so the names in kCases have to follow that. They also allow a single case to be chosen with a
// filter.
INSTANTIATE_TEST_SUITE_P(Table, Hostile, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HostileCase>& param) { return param.param.name; });

} // namespace
