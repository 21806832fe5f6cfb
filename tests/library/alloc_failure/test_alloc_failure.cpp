// Running out of memory: one allocation fails (libxml2's and libxslt's, through xmlMemSetup, and C++
// operator new), for every allocation a call makes in turn, each time in a child process of its own. The
// call must give its right result (what it gives when nothing fails) or its failure result (FALSE, a null
// node, a list-less list, an empty string), throw nothing, print nothing, not die, and leave nothing of its
// document in another one. A child killed inside libxml2 or libxslt themselves is listed, not failed: that
// is the engine's own behaviour under allocation failure, which the library cannot change.
#include "../HostileSupport.h"

#include <libxml/xmlmemory.h>

#ifdef NIMBREL_TEST_ASAN
#include <sanitizer/lsan_interface.h>

// What libxml2 and libxslt themselves leave behind when one of their allocations fails (each seen with
// this program: blocks of their own copies, node sets, key tables and text buffers, never the library's).
// libxml2 keeps no frame pointers: only the slow unwinder sees far enough into it for those names.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() {
    return "leak:xmlCopyDoc\nleak:xmlXPathCompiledEval\nleak:xmlXPathNodeSetAddUnique\nleak:xmlXPathNodeSetCreate\n"
           "leak:xmlSAX2Characters\nleak:xsltProcessOneNode\nleak:xsltInitCtxtKey\nleak:xsltAddKey\nleak:"
           "xmlPatterncompile\n";
}
#endif

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <sstream>
#include <sys/wait.h>

using namespace Nimbrel;
using namespace TestSupport;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------------
// The allocation hooks: every allocation counts while armed, and the chosen one fails.

namespace {
bool g_armed = false;
std::uint64_t g_count = 0;
std::uint64_t g_failAt = 0; // 1-based; 0 fails nothing
bool g_reached = false;     // the chosen allocation was asked for (and failed)
bool g_failAll = false;     // from the chosen one on, every allocation fails
void* g_site[12];           // who asked for the allocation that failed: the caller, then the frames
int g_siteDepth = 0;

bool FailThis(void* caller) noexcept {
    if (!g_armed) return false;
    if (g_failAll && g_reached) return true;
    if (++g_count != g_failAt) return false;
    g_reached = true;
    g_site[0] = caller;
    g_siteDepth = 1 + ::backtrace(g_site + 1, 11);
    return true;
}

void* Malloc(std::size_t n) { return FailThis(__builtin_return_address(0)) ? nullptr : std::malloc(n); }
void* Realloc(void* p, std::size_t n) { return FailThis(__builtin_return_address(0)) ? nullptr : std::realloc(p, n); }
char* Strdup(const char* s) { return FailThis(__builtin_return_address(0)) ? nullptr : ::strdup(s); }
void Free(void* p) { std::free(p); }
} // namespace

// The replacements take their blocks from malloc, and give them back with free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    void* p = FailThis(__builtin_return_address(0)) ? nullptr : std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return FailThis(__builtin_return_address(0)) ? nullptr : std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return ::operator new(n, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

// Arms the hooks for the scope of one call: nothing else the test does may count.
class Armed {
public:
    explicit Armed(std::uint64_t failAt) noexcept {
        g_count = 0;
        g_failAt = failAt;
        g_reached = false;
        g_armed = true;
    }
    ~Armed() { g_armed = false; }
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;
};

// ---------------------------------------------------------------------------------------------------
// Scenarios: a setup (nothing fails), the call (one allocation fails), the call's result and the state
// the call left, both as text computed once nothing fails any more.

struct World {
    fs::path dir;
    std::optional<std::u16string> target;
    std::u16string xml, path, out, stylesheet, expr, name, value, prefix, uri, text;
    std::vector<std::uint8_t> bytes;
    CTarn doc, other, source;
    CXsl xsl;
    CTarnNodePtr node, gotNode;
    std::vector<CTarnNodePtr> held;
    CTarnNodesPtr gotList;
    BOOL gotBool = 0;
    std::int32_t gotSize = 0;
    std::u16string gotText;
    CTarn result; // a transform's target (other stays empty: nothing of doc may reach it)
};

// A getter whose failure result is its default (Default: the default 42, with nothing written).
enum class Kind { Bool, Node, List, Text, Default, Void };

struct Scenario {
    const char* name;
    Kind kind;
    // libxslt loses parts of a stylesheet or result without a word when some of its allocations fail
    // (names it cannot add to its dictionary, among others): there the library cannot know.
    bool silentEngineLoss;
    std::function<void(World&)> setup;
    std::function<void(World&)> call; // may not allocate itself: every argument is prepared in setup
    std::function<std::string(World&)> state;
    // Whether a failure may leave part of the work done (else it leaves the state as it was).
    bool partialOnFailure = false;
};

constexpr char16_t kDocument[] =
    u"<?xml version=\"1.0\"?>\n"
    u"<!DOCTYPE r [<!ENTITY who \"world\"><!ATTLIST e n CDATA #IMPLIED>]>\n"
    u"<r xmlns:p=\"urn:p\" a=\"1\" p:b=\"two\"><!-- note --><e n=\"1\">first &who;</e><p:c>x<![CDATA[<y>]]>"
    u"z</p:c><?pi data?><e n=\"2\"><f/><f g=\"3\"/></e><e n=\"3\">3.5</e><d xmlns=\"urn:d\"><q>t</q></d></r>";

constexpr char16_t kStylesheet[] =
    u"<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" xmlns:p=\"urn:p\">"
    u"<xsl:output method=\"xml\" indent=\"yes\" encoding=\"UTF-8\"/><xsl:param name=\"title\" select=\"'t'\"/>"
    u"<xsl:key name=\"byN\" match=\"e\" use=\"@n\"/>"
    u"<xsl:template match=\"/\"><out title=\"{$title}\"><xsl:apply-templates select=\"r/*\"/>"
    u"<k><xsl:value-of select=\"key('byN', '2')/f[2]/@g\"/></k><xsl:comment>c</xsl:comment></out></xsl:template>"
    u"<xsl:template match=\"e\"><item pos=\"{position()}\"><xsl:value-of select=\"concat(@n, ':', .)\"/>"
    u"</item></xsl:template><xsl:template match=\"p:c\"><xsl:copy-of select=\".\"/></xsl:template>"
    u"<xsl:template match=\"*\"><other name=\"{local-name()}\"><xsl:value-of select=\"count(.//*)\"/></other>"
    u"</xsl:template></xsl:stylesheet>";

std::string File(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return "<no file>";
    return ReadFile(file);
}

// The tree as the library shows it, and as it saves.
std::string Dump(CTarn& doc, const fs::path& scratch) {
    std::string out = N(HostileSupport::Summary(doc));
    const std::u16string file = U(scratch.string());
    out += doc.Save(file) ? "\n" + ReadFile(scratch) : "\n<not saved>";
    std::error_code ec;
    fs::remove(scratch, ec);
    return out;
}

std::string NodeText(const CTarnNodePtr& node) {
    if (!node || node->IsNull()) return "null";
    return N(node->GetName()) + "=" + N(node->GetValue());
}

std::string ListText(const CTarnNodesPtr& list) {
    if (!list || list->GetCount() < 0) return "-1";
    std::string out = std::to_string(list->GetCount());
    for (std::int32_t i = 0; i < list->GetCount(); ++i) out += " " + NodeText(list->GetItem(i));
    return out;
}

std::string Result(const Scenario& s, World& w) {
    switch (s.kind) {
    case Kind::Bool:
        return w.gotBool ? "TRUE" + (w.gotSize ? " " + std::to_string(w.gotSize) : std::string()) : "FALSE";
    case Kind::Node:
        return NodeText(w.gotNode);
    case Kind::List:
        return ListText(w.gotList);
    case Kind::Text:
        return N(w.gotText);
    case Kind::Default:
        return std::to_string(w.gotSize);
    case Kind::Void:
        return {};
    }
    return {};
}

bool IsFailureResult(const Scenario& s, const std::string& result) {
    switch (s.kind) {
    case Kind::Bool:
        return result == "FALSE";
    case Kind::Node:
        return result == "null";
    case Kind::List:
        return result == "-1";
    case Kind::Text:
        return result.empty();
    case Kind::Default:
        return result == "42";
    case Kind::Void:
        return true;
    }
    return false;
}

void Loaded(World& w) { ASSERT_TRUE(w.doc.LoadXml(kDocument)); }

void WithStylesheet(World& w) {
    Loaded(w);
    WriteFile(w.dir / "style.xsl", N(kStylesheet));
    w.stylesheet = U((w.dir / "style.xsl").string());
    w.out = U((w.dir / "out.xml").string());
    w.name = u"title";
    w.value = u"<T & \"Q\">";
}

std::string DocState(World& w) { return Dump(w.doc, w.dir / "state.xml"); }

constexpr char16_t kXmlNamespace[] = u"http://www.w3.org/XML/1998/namespace";

// A value with a leading space, and one that two elements hold.
void IdsLoaded(World& w) {
    ASSERT_TRUE(w.doc.LoadXml(u"<r><a/><e xml:id=' a' n='1'/><e xml:id='x' n='2'><e xml:id='x' n='3'/></e></r>"));
}

// What id() finds for each value, and the document.
std::string IdsState(World& w) {
    std::string out;
    for (const char16_t* id : {u"id(' a')", u"id('x')", u"id('new')"}) {
        CTarnNodePtr found = w.doc.SelectSingleNode(id);
        out += NodeText(found) + (found->IsNull() ? "" : N(found->GetAttribute(u"n"))) + "\n";
    }
    return out + DocState(w);
}

// A document whose nodes move or are copied into the other: namespaces declared above them, a default one,
// IDs, attribute values from the dictionary.
constexpr char16_t kSource[] = u"<o xmlns:p='urn:p' xmlns='urn:s'><p:x p:k='v' xml:id='x'><y>t</y><p:z xml:id='z'/>"
                               u"</p:x><w a='1'/></o>";

void BothLoaded(World& w) {
    Loaded(w);
    ASSERT_TRUE(w.source.LoadXml(kSource));
}

// What id() finds in each document, and both documents.
std::string BothState(World& w) {
    std::string out;
    for (CTarn* doc : {&w.doc, &w.source})
        for (const char16_t* id : {u"id('x')", u"id('z')"}) out += NodeText(doc->SelectSingleNode(id)) + "\n";
    return out + DocState(w) + "\n" + Dump(w.source, w.dir / "source.xml");
}

std::vector<Scenario> Scenarios() {
    const auto element = [](const char16_t* expr) {
        return [expr](World& w) {
            Loaded(w);
            w.node = w.doc.SelectSingleNode(expr);
            ASSERT_FALSE(w.node->IsNull());
        };
    };
    return {
        {"LoadXml", Kind::Bool, false, [](World& w) { w.xml = kDocument; },
         [](World& w) { w.gotBool = w.doc.LoadXml(w.xml); }, DocState},
        {"Open", Kind::Bool, false,
         [](World& w) {
             WriteFile(w.dir / "in.xml", N(kDocument));
             w.path = U((w.dir / "in.xml").string());
         },
         [](World& w) { w.gotBool = w.doc.Open(w.path); }, DocState},
        {"LoadBytes", Kind::Bool, false,
         [](World& w) {
             const std::string bytes = N(kDocument);
             w.bytes.assign(bytes.begin(), bytes.end());
         },
         [](World& w) { w.gotBool = w.doc.LoadBytes(w.bytes.data(), w.bytes.size()); }, DocState},
        {"SetValue text", Kind::Bool, false,
         [element](World& w) {
             element(u"e[1]")(w);
             w.text = u"new text with <markup> & more, long enough not to fit a short string";
         },
         [](World& w) { w.gotBool = w.node->SetValue(w.text); }, DocState},
        {"SetValue text of text-less element", Kind::Bool, false,
         [element](World& w) {
             element(u"e[2]/f[1]")(w);
             w.text = u"a value long enough not to fit in a short string";
         },
         [](World& w) { w.gotBool = w.node->SetValue(w.text); }, DocState},
        {"SetValue double", Kind::Bool, false, element(u"e[3]"),
         [](World& w) { w.gotBool = w.node->SetValue(2.5e-300); }, DocState},
        {"SetValue int", Kind::Bool, false, element(u"e[2]"),
         [](World& w) { w.gotBool = w.node->SetValue(-123456789); }, DocState},
        {"GetValue int default", Kind::Default, false, element(u"e[2]/f[1]"),
         [](World& w) { w.gotSize = w.node->GetValue(42); }, DocState},
        {"SetAttribute new", Kind::Bool, false,
         [element](World& w) {
             element(u"e[1]")(w);
             w.name = u"fresh";
             w.value = u"a value long enough not to fit in a short string";
         },
         [](World& w) { w.gotBool = w.node->SetAttribute(w.name, w.value); }, DocState},
        {"SetAttribute replace", Kind::Bool, false,
         [element](World& w) {
             element(u"e[1]")(w);
             w.name = u"n";
             w.value = u"a replacement long enough not to fit in a short string";
         },
         [](World& w) { w.gotBool = w.node->SetAttribute(w.name, w.value); }, DocState},
        {"SetAttribute double", Kind::Bool, false,
         [element](World& w) {
             element(u"e[1]")(w);
             w.name = u"x";
         },
         [](World& w) { w.gotBool = w.node->SetAttribute(w.name, 6.02e23); }, DocState},
        {"SetAttribute namespaced", Kind::Bool, false,
         [element](World& w) {
             element(u"e[1]")(w);
             w.name = u"w";
             w.value = u"v";
             w.prefix = u"s";
             w.uri = u"urn:s";
         },
         [](World& w) { w.gotBool = w.node->SetAttribute(w.name, w.value, w.prefix, w.uri); }, DocState},
        {"NewChild", Kind::Node, false,
         [element](World& w) {
             element(u"*[2]")(w);
             w.name = u"added";
         },
         [](World& w) { w.gotNode = w.node->NewChild(w.name); }, DocState},
        {"GetChild create", Kind::Node, false,
         [element](World& w) {
             element(u"e[2]")(w);
             w.name = u"made";
         },
         [](World& w) { w.gotNode = w.node->GetChild(w.name); }, DocState},
        {"GetChildren", Kind::List, false, [](World& w) { Loaded(w); },
         [](World& w) { w.gotList = w.doc.GetRoot()->GetChildren(); }, DocState},
        {"NewChild under a default namespace", Kind::Node, false,
         [element](World& w) {
             element(u"*[5]")(w);
             w.name = u"plain";
         },
         [](World& w) { w.gotNode = w.node->NewChild(w.name); }, DocState},
        {"AttachChild", Kind::Void, false,
         [element](World& w) {
             element(u"*[5]")(w);
             w.gotNode = w.doc.SelectSingleNode(u"e[2]");
         },
         [](World& w) { w.node->AttachChild(*w.gotNode); }, DocState},
        {"RemoveChildren", Kind::Bool, false,
         [](World& w) {
             Loaded(w);
             w.node = w.doc.GetRoot();
             w.gotNode = w.doc.SelectSingleNode(u"e[2]/f[2]"); // held below what is removed
         },
         [](World& w) { w.gotBool = w.node->RemoveChildren(); },
         [](World& w) { return NodeText(w.gotNode) + "\n" + DocState(w); },
         true}, // what was taken out before the failure stays out
        {"AttachChild with IDs", Kind::Void, false,
         [](World& w) {
             IdsLoaded(w);
             w.node = w.doc.GetRoot()->GetChild(u"a", 0);
             w.gotNode = w.doc.CreateNode(u"e");
             ASSERT_TRUE(w.gotNode->SetAttribute(u"id", u"x", u"xml", kXmlNamespace)); // held by the second
             ASSERT_TRUE(w.gotNode->NewChild(u"f")->SetAttribute(u"id", u"new", u"xml", kXmlNamespace));
         },
         [](World& w) { w.node->AttachChild(*w.gotNode); }, IdsState},
        {"SetAttribute xml:id", Kind::Bool, false,
         [](World& w) {
             IdsLoaded(w);
             w.node = w.doc.GetRoot()->GetChild(u"a", 0);
             w.name = u"id";
             w.value = u"x";
             w.prefix = u"xml";
             w.uri = kXmlNamespace;
         },
         [](World& w) { w.gotBool = w.node->SetAttribute(w.name, w.value, w.prefix, w.uri); }, IdsState},
        {"RemoveChildren with IDs", Kind::Bool, false,
         [](World& w) {
             // The held element takes the namespace it uses from above along when it leaves.
             ASSERT_TRUE(w.doc.LoadXml(u"<r xmlns:p='urn:p'><a/><e xml:id=' a' n='1'/>"
                                       u"<e xml:id='x' n='2' p:k='v'><e xml:id='x' n='3'/></e></r>"));
             w.node = w.doc.GetRoot();
             w.gotNode = w.doc.SelectSingleNode(u"//*[@n='2']"); // held below what is removed
         },
         [](World& w) { w.gotBool = w.node->RemoveChildren(); },
         [](World& w) { return NodeText(w.gotNode) + "\n" + IdsState(w); }, true},
        {"InsertBefore declaring a namespace", Kind::Bool, false,
         [element](World& w) {
             element(u"e[1]")(w);
             w.gotNode = w.doc.SelectSingleNode(u"*[5]/*"); // in the default namespace of its parent
         },
         [](World& w) { w.gotBool = w.node->InsertBefore(*w.gotNode); }, DocState},
        {"InsertAfter from another document", Kind::Bool, false,
         [](World& w) {
             BothLoaded(w);
             w.node = w.doc.SelectSingleNode(u"e[2]");
             w.gotNode = w.source.GetRoot()->GetChild(u"x", 0);
         },
         [](World& w) { w.gotBool = w.node->InsertAfter(*w.gotNode); }, BothState},
        {"InsertBefore from another document while its lists live", Kind::Bool, false,
         [](World& w) {
             BothLoaded(w);
             w.gotList = w.source.SelectNodes(u"//*"); // they may name what moves
             w.node = w.doc.SelectSingleNode(u"e[2]");
             w.gotNode = w.source.GetRoot()->GetChild(u"x", 0);
         },
         [](World& w) { w.gotBool = w.node->InsertBefore(*w.gotNode); },
         [](World& w) { return ListText(w.gotList) + "\n" + BothState(w); }},
        {"AttachChild from another document", Kind::Void, false,
         [](World& w) {
             BothLoaded(w);
             w.node = w.doc.SelectSingleNode(u"*[5]");
             w.gotNode = w.source.GetRoot()->GetChild(u"w", 0);
         },
         [](World& w) { w.node->AttachChild(*w.gotNode); }, BothState},
        {"Clone", Kind::Node, false, element(u"*[2]"), [](World& w) { w.gotNode = w.node->Clone(); }, DocState},
        {"ImportNode", Kind::Node, false,
         [](World& w) {
             BothLoaded(w);
             w.node = w.source.GetRoot()->GetChild(u"x", 0);
         },
         [](World& w) { w.gotNode = w.doc.ImportNode(*w.node); }, BothState},
        {"NewChild in a namespace", Kind::Node, false,
         [element](World& w) {
             element(u"e[1]")(w);
             w.name = u"n";
             w.prefix = u"s";
             w.uri = u"urn:s";
         },
         [](World& w) { w.gotNode = w.node->NewChild(w.name, w.prefix, w.uri); }, DocState},
        {"NewText", Kind::Node, false,
         [element](World& w) {
             element(u"e[1]")(w);
             w.text = u"a text long enough not to fit in a short string";
         },
         [](World& w) { w.gotNode = w.node->NewText(w.text); }, DocState},
        {"NewCData", Kind::Node, false,
         [element](World& w) {
             element(u"e[1]")(w);
             w.text = u"<a section long enough not to fit in a short string>";
         },
         [](World& w) { w.gotNode = w.node->NewCData(w.text); }, DocState},
        {"NewComment", Kind::Node, false,
         [element](World& w) {
             element(u"e[1]")(w);
             w.text = u"a comment long enough not to fit in a short string";
         },
         [](World& w) { w.gotNode = w.node->NewComment(w.text); }, DocState},
        {"NewProcessingInstruction", Kind::Node, false,
         [element](World& w) {
             element(u"e[1]")(w);
             w.name = u"target";
             w.text = u"data long enough not to fit in a short string";
         },
         [](World& w) { w.gotNode = w.node->NewProcessingInstruction(w.name, w.text); }, DocState},
        {"GetRoot", Kind::Node, false,
         [](World& w) {
             Loaded(w);
             w.held.resize(1100);
         },
         // More handles than the thread keeps for reuse (1,024 of a size): the last ones come from the heap.
         [](World& w) {
             for (CTarnNodePtr& h : w.held) h = w.doc.GetRoot();
             w.gotNode = w.held.back();
         },
         DocState},
        {"CreateNode", Kind::Node, false,
         [](World& w) {
             Loaded(w);
             w.name = u"n";
             w.prefix = u"s";
             w.uri = u"urn:s";
         },
         [](World& w) { w.gotNode = w.doc.CreateNode(w.name, w.prefix, w.uri); }, DocState},
        {"SelectNodes", Kind::List, false,
         [](World& w) {
             Loaded(w);
             w.expr = u"//*[not(self::r)] | //@* | //text()";
         },
         [](World& w) { w.gotList = w.doc.SelectNodes(w.expr); },
         [](World& w) { return ListText(w.doc.SelectNodes(w.expr)) + "\n" + DocState(w); }},
        {"SelectNodes with a prefix", Kind::List, false,
         [](World& w) {
             Loaded(w);
             w.doc.AddSelectionNamespace(u"d", u"urn:d");
             w.doc.AddSelectionNamespace(u"p", u"urn:p");
             w.expr = u"//d:q | //p:c | //@p:b";
         },
         [](World& w) { w.gotList = w.doc.SelectNodes(w.expr); },
         [](World& w) { return ListText(w.doc.SelectNodes(w.expr)); }},
        {"SelectSingleNode with a prefix", Kind::Node, false,
         [element](World& w) {
             element(u"e[2]")(w);
             w.doc.AddSelectionNamespace(u"p", u"urn:p");
             w.expr = u"../p:c";
         },
         [](World& w) { w.gotNode = w.node->SelectSingleNode(w.expr); },
         [](World& w) { return NodeText(w.node->SelectSingleNode(w.expr)); }},
        {"AddSelectionNamespace", Kind::List, false,
         [](World& w) {
             Loaded(w);
             ASSERT_EQ(w.doc.SelectNodes(u"//*")->GetCount(), 9); // the selection context exists already
             w.prefix = u"d";
             w.uri = u"urn:d";
             w.expr = u"//d:q";
         },
         [](World& w) {
             w.doc.AddSelectionNamespace(w.prefix, w.uri);
             w.gotList = w.doc.SelectNodes(w.expr);
         },
         [](World& w) { return ListText(w.doc.SelectNodes(w.expr)); },
         true}, // the prefix registered, the selection failed
        {"SelectNodes with a variable", Kind::List, false,
         [](World& w) {
             Loaded(w);
             w.name = u"n";
             w.value = u"2";
             w.expr = u"e[@n = $n]/f";
         },
         [](World& w) {
             w.doc.SetSelectionVariable(w.name, w.value);
             w.gotList = w.doc.SelectNodes(w.expr);
         },
         [](World& w) { return ListText(w.doc.SelectNodes(w.expr)); },
         true}, // the variable bound, the selection failed
        {"Why SelectNodes failed", Kind::Text, false,
         [](World& w) {
             Loaded(w);
             w.expr = u"e[@n = 1";
             w.gotText.reserve(256); // the call copies the message without allocating
         },
         [](World& w) {
             const CTarnNodesPtr list = w.doc.SelectNodes(w.expr);
             const TarnDiagnostic& why = list->GetLastError();
             if (why.error == TarnError::InvalidPath && why.column == 9) w.gotText.assign(why.message);
         },
         DocState},
        {"Evaluate to text", Kind::Text, false,
         [](World& w) {
             Loaded(w);
             w.expr = u"concat(e[1], '|', count(//f), '|', 1 div 4, '|', p:c)";
             w.doc.AddSelectionNamespace(u"p", u"urn:p");
         },
         [](World& w) { w.doc.Evaluate(w.expr, w.gotText); },
         [](World& w) {
             std::u16string text;
             return w.doc.Evaluate(w.expr, text) ? N(text) + "\n" + DocState(w) : "FALSE";
         }},
        {"Evaluate to a number", Kind::Default, false,
         [](World& w) {
             Loaded(w);
             w.expr = u"sum(//@n) * 2 + count(//text())";
         },
         [](World& w) {
             double number = 42;
             w.doc.Evaluate(w.expr, number);
             w.gotSize = static_cast<std::int32_t>(number);
         },
         [](World& w) {
             double number = 42;
             return std::to_string(w.doc.Evaluate(w.expr, number) ? number : -1.0);
         }},
        {"Save", Kind::Bool, false,
         [](World& w) {
             Loaded(w);
             w.target = U((w.dir / "saved.xml").string());
         },
         [](World& w) { w.gotBool = w.doc.Save(w.target); }, [](World& w) { return File(w.dir / "saved.xml"); }},
        {"SaveWithFormatted", Kind::Bool, false,
         [](World& w) {
             Loaded(w);
             w.target = U((w.dir / "saved.xml").string());
             w.name = u"UTF-8";
         },
         [](World& w) { w.gotBool = w.doc.SaveWithFormatted(w.target, w.name); },
         [](World& w) { return File(w.dir / "saved.xml"); }},
        {"SaveWithFormatted ISO-8859-1", Kind::Bool, false,
         [](World& w) {
             Loaded(w);
             w.doc.GetRoot()->SetAttribute(u"euro", u"\u20ac \u00e9");
             w.target = U((w.dir / "saved.xml").string());
             w.name = u"ISO-8859-1";
         },
         [](World& w) { w.gotBool = w.doc.SaveWithFormatted(w.target, w.name); },
         [](World& w) { return File(w.dir / "saved.xml"); }},
        {"GetXml of the document", Kind::Text, false, Loaded, [](World& w) { w.gotText = w.doc.GetXml(); }, DocState},
        {"GetXml of an element", Kind::Text, false, element(u"*[local-name() = 'c']"),
         [](World& w) { w.gotText = w.node->GetXml(); }, DocState},
        {"CXsl Open", Kind::Bool, true, WithStylesheet, [](World& w) { w.gotBool = w.xsl.Open(w.stylesheet); },
         [](World& w) {
             // What the stylesheet compiled to: its transform of the document.
             const bool done = w.xsl.AddParameter(w.name, w.value) && w.xsl.TransformToFile(w.doc, w.out);
             return (done ? "TRUE\n" : "FALSE\n") + File(w.dir / "out.xml");
         }},
        {"TransformToFile", Kind::Bool, true,
         [](World& w) {
             WithStylesheet(w);
             ASSERT_TRUE(w.xsl.Open(w.stylesheet));
             ASSERT_TRUE(w.xsl.AddParameter(w.name, w.value));
         },
         [](World& w) { w.gotBool = w.xsl.TransformToFile(w.doc, w.out); },
         [](World& w) { return File(w.dir / "out.xml") + "\n" + DocState(w); }},
        {"TransformToString", Kind::Bool, true,
         [](World& w) {
             WithStylesheet(w);
             ASSERT_TRUE(w.xsl.Open(w.stylesheet));
             ASSERT_TRUE(w.xsl.AddParameter(w.name, w.value));
             w.gotText = u"before";
         },
         [](World& w) { w.gotBool = w.xsl.TransformToString(w.doc, w.gotText); },
         [](World& w) { return N(w.gotText) + "\n" + DocState(w); }},
        {"TransformToDocument", Kind::Bool, true,
         [](World& w) {
             WithStylesheet(w);
             ASSERT_TRUE(w.xsl.Open(w.stylesheet));
             ASSERT_TRUE(w.xsl.AddParameter(w.name, w.value));
             ASSERT_TRUE(w.result.LoadXml(u"<kept/>"));
         },
         [](World& w) { w.gotBool = w.xsl.TransformToDocument(w.doc, w.result); },
         [](World& w) { return Dump(w.result, w.dir / "result.xml") + "\n" + DocState(w); }},
        {"Base64Encode", Kind::Text, false,
         [](World& w) {
             Loaded(w);
             for (int i = 0; i < 300; ++i) w.bytes.push_back(static_cast<std::uint8_t>(i * 7));
         },
         [](World& w) { w.gotText = w.doc.Base64Encode(w.bytes.data(), static_cast<std::int32_t>(w.bytes.size())); },
         DocState},
        {"Base64Decode", Kind::Bool, false,
         [](World& w) {
             Loaded(w);
             w.text = u"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BB"
                      u"QkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn8=";
             w.bytes.assign(200, 0);
             w.gotSize = static_cast<std::int32_t>(w.bytes.size());
         },
         [](World& w) { w.gotBool = w.doc.Base64Decode(w.text, w.bytes.data(), w.gotSize); },
         [](World& w) {
             std::string out = std::to_string(w.gotSize) + ":";
             for (std::int32_t i = 0; w.gotBool && i < w.gotSize; ++i) out += std::to_string(w.bytes[i]) + ",";
             return out + "\n" + DocState(w);
         }},
        {"RemoveAttributeNS held", Kind::Bool, false,
         [](World& w) {
             Loaded(w);
             w.node = w.doc.GetRoot();
             w.gotNode = w.node->GetAttributes()->GetItem(1); // p:b, kept detached in its namespace
             w.name = u"b";
             w.uri = u"urn:p";
         },
         [](World& w) { w.gotBool = w.node->RemoveAttributeNS(w.name, w.uri); },
         [](World& w) { return NodeText(w.gotNode) + "\n" + DocState(w); }},
        {"RemoveAttribute with IDs", Kind::Bool, false,
         [](World& w) {
             IdsLoaded(w);
             w.node = w.doc.SelectSingleNode(u"//*[@n='2']"); // the first of two holders of x
             w.gotNode = w.node->GetAttributes()->GetItem(0);
             w.name = u"xml:id";
         },
         [](World& w) { w.gotBool = w.node->RemoveAttribute(w.name); },
         [](World& w) { return NodeText(w.gotNode) + "\n" + IdsState(w); }},
        {"GetAttributes", Kind::List, false, [](World& w) { Loaded(w); },
         [](World& w) { w.gotList = w.doc.GetRoot()->GetAttributes(); }, DocState},
    };
}

// ---------------------------------------------------------------------------------------------------
// The child process and its report.

int g_reportFd = -1;

void WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// In the child, on a fatal signal: the frames, for the parent to tell whose crash it was.
void OnSignal(int signo) {
    g_armed = false;
    char head[32];
    const int length = std::snprintf(head, sizeof head, "!signal %d\n", signo);
    WriteAll(g_reportFd, head, static_cast<std::size_t>(length));
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, g_reportFd);
    if (g_reached) {
        static constexpr char kFailed[] = "after the failed allocation asked for by:\n";
        WriteAll(g_reportFd, kFailed, sizeof kFailed - 1);
        ::backtrace_symbols_fd(g_site, g_siteDepth < 4 ? g_siteDepth : 4, g_reportFd);
    }
    std::signal(signo, SIG_DFL);
    ::raise(signo);
}

void Field(std::string& out, const std::string& value) { out += std::to_string(value.size()) + "\n" + value; }

bool ReadField(const std::string& in, std::size_t& at, std::string& value) {
    const std::size_t newline = in.find('\n', at);
    if (newline == std::string::npos) return false;
    const std::size_t size = std::stoul(in.substr(at, newline - at));
    if (newline + 1 + size > in.size()) return false;
    value = in.substr(newline + 1, size);
    at = newline + 1 + size;
    return true;
}

// Runs the scenario with allocation failAt failing, in this (child) process, and writes the report.
[[noreturn]] void RunChild(const Scenario& s, const fs::path& dir, std::uint64_t failAt, bool failAll) {
    for (int signo : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGALRM}) std::signal(signo, OnSignal);
    ::alarm(60);
    // What the library prints goes to a file the report carries.
    FILE* printed = std::tmpfile();
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(::fileno(printed), 1);
    ::dup2(::fileno(printed), 2);
    std::string before, escaped, site, result, after, leak;
    bool reached = false;
    {
        World w;
        w.dir = dir;
        fs::create_directories(dir);
        s.setup(w);
        before = s.state(w);
        g_failAll = failAll;
        try {
            Armed armed(failAt);
            s.call(w);
        } catch (const std::exception& e) { escaped = std::string("exception: ") + e.what(); } catch (...) {
            escaped = "exception";
        }
        reached = g_reached;
        if (reached) {
            char** names = ::backtrace_symbols(g_site, g_siteDepth);
            for (int i = 0; names && i < g_siteDepth && i < 8; ++i) site += std::string(names[i]) + "\n";
            std::free(names);
        }
        result = Result(s, w);
        after = s.state(w);
        // Nothing of the document reaches an empty one.
        if (!w.other.GetRoot()->IsNull()) leak = "an empty document shows a root";
        if (w.other.SelectNodes(u"//*")->GetCount() != -1) leak += "; an empty document selects nodes";
    }
#ifdef NIMBREL_TEST_ASAN
    // Everything of the call went with its world: what is still allocated now has leaked.
    if (__lsan_do_recoverable_leak_check() != 0) escaped += "memory leaked";
#endif
    std::fflush(stdout);
    std::fflush(stderr);
    std::string output;
    std::rewind(printed);
    char buffer[512];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, printed)) > 0 && output.size() < 4096;)
        output.append(buffer, n);
    std::string report;
    Field(report, reached ? "1" : "0");
    Field(report, result);
    Field(report, before);
    Field(report, after);
    Field(report, escaped);
    Field(report, output);
    Field(report, leak);
    Field(report, site);
    WriteAll(g_reportFd, report.data(), report.size());
    ::_exit(0);
}

struct Report {
    bool reached = false;
    std::string result, before, after, escaped, printed, leak, site;
    int signo = 0;
    std::string frames;
    bool broken = false; // neither a report nor a signal
};

Report Fork(const Scenario& s, const fs::path& dir, std::uint64_t failAt, bool failAll = false) {
    int fds[2];
    Report r;
    if (::pipe(fds) != 0) {
        r.broken = true;
        return r;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        g_reportFd = fds[1];
        RunChild(s, dir, failAt, failAll);
    }
    ::close(fds[1]);
    std::string in;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        in.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (WIFSIGNALED(status)) {
        r.signo = WTERMSIG(status);
        const std::size_t bang = in.find("!signal");
        r.frames = bang == std::string::npos ? std::string() : in.substr(bang);
        return r;
    }
    std::size_t at = 0;
    std::string reached;
    r.broken =
        !(WIFEXITED(status) && WEXITSTATUS(status) == 0 && ReadField(in, at, reached) && ReadField(in, at, r.result) &&
          ReadField(in, at, r.before) && ReadField(in, at, r.after) && ReadField(in, at, r.escaped) &&
          ReadField(in, at, r.printed) && ReadField(in, at, r.leak) && ReadField(in, at, r.site));
    r.reached = reached == "1";
    if (r.broken) r.frames = in.substr(0, 2000);
    return r;
}

// The frame that crashed: the first below the signal handler that is not in the C library.
std::string CrashSite(const std::string& frames) {
    std::istringstream lines(frames);
    std::string line;
    bool pastHandler = false;
    while (std::getline(lines, line)) {
        if (!pastHandler) {
            pastHandler = line.find("libc.so") != std::string::npos; // the kernel's return into the handler
            continue;
        }
        if (line.find("libc.so") != std::string::npos) continue;
        return line;
    }
    return {};
}

bool InsideEngine(const std::string& site) {
    return site.find("libxml2.so") != std::string::npos || site.find("libxslt.so") != std::string::npos ||
           site.find("libexslt.so") != std::string::npos;
}

struct Tally {
    std::uint64_t points = 0, right = 0, failure = 0, unchanged = 0, engineCrashes = 0, engineLosses = 0;
    std::map<std::string, int> lossSites;
    std::map<std::string, int> engineSites;
    std::vector<std::string> engineFrames; // the frames of the first crash at each site
    std::vector<std::string> faults;
};

void Check(const Scenario& s, const Report& reference, const Report& r, std::uint64_t n, Tally& t) {
    const std::string at = std::string(s.name) + ", allocation " + std::to_string(n) + ": ";
    if (r.signo != 0) {
        const std::string site = CrashSite(r.frames);
        if (r.signo != SIGALRM && InsideEngine(site)) {
            ++t.engineCrashes;
            if (t.engineSites[site]++ == 0) t.engineFrames.push_back(r.frames);
            return;
        }
        t.faults.push_back(at + "died by signal " + std::to_string(r.signo) + "\n" + r.frames);
        return;
    }
    if (r.broken) {
        t.faults.push_back(at + "no report\n" + r.frames);
        return;
    }
    if (!r.escaped.empty()) t.faults.push_back(at + r.escaped);
    if (!r.printed.empty()) t.faults.push_back(at + "printed: " + r.printed);
    if (!r.leak.empty()) t.faults.push_back(at + r.leak);
    if (r.result == reference.result && r.after == reference.after) {
        ++t.right;
    } else if (IsFailureResult(s, r.result) &&
               ((s.kind != Kind::Default && s.kind != Kind::Void) || r.after == r.before)) {
        ++t.failure;
        if (r.after == r.before)
            ++t.unchanged;
        else if (!s.partialOnFailure)
            t.faults.push_back(at + "failed, but changed the state\n  failed: " + r.site +
                               "  state: " + r.after.substr(0, 1500) + "\n  before: " + r.before.substr(0, 1500));
    } else if (s.silentEngineLoss && InsideEngine(r.site.substr(0, r.site.find('\n')))) {
        ++t.engineLosses;
        ++t.lossSites[r.site.substr(0, r.site.find('\n'))];
    } else {
        t.faults.push_back(at + "neither the right result nor the failure result\n  failed: " + r.site +
                           "  result: " + r.result.substr(0, 300) + "\n  expected: " + reference.result.substr(0, 300) +
                           "\n  state: " + r.after.substr(0, 1500) +
                           "\n  expected: " + reference.after.substr(0, 1500));
    }
}

fs::path ScratchRoot() {
    char pattern[] = "/tmp/nimbrel-alloc-XXXXXX";
    if (!::mkdtemp(pattern)) return {};
    return pattern;
}

class AllocationFailure : public ::testing::TestWithParam<std::size_t> {
protected:
    void TearDown() override {
        std::error_code ec;
        if (!root.empty()) fs::remove_all(root, ec);
    }
    fs::path root = ScratchRoot();
};

TEST_P(AllocationFailure, RightResultOrFailureResult) {
    const Scenario s = Scenarios()[GetParam()];
    ASSERT_FALSE(root.empty());
    const Report reference = Fork(s, root / "reference", 0);
    ASSERT_FALSE(reference.broken || reference.signo) << reference.frames;
    ASSERT_TRUE(reference.escaped.empty() && reference.printed.empty() && reference.leak.empty())
        << reference.escaped << reference.printed << reference.leak;
    if (s.kind == Kind::Void) {
        ASSERT_NE(reference.after, reference.before) << "the call changes nothing with all the memory it wants";
    } else if (s.kind != Kind::Default) {
        ASSERT_FALSE(IsFailureResult(s, reference.result)) << "the call fails with all the memory it wants";
    }

    Tally t;
    for (std::uint64_t n = 1;; ++n) {
        const Report r = Fork(s, root / ("n" + std::to_string(n)), n);
        if (r.signo == 0 && !r.broken && !r.reached) break; // the call made fewer than n allocations
        ++t.points;
        Check(s, reference, r, n, t);
        if (t.faults.size() >= 20) break;
    }
    std::ostringstream figures;
    figures << s.name << ": " << t.points << " allocations failed in turn: " << t.right << " right results, "
            << t.failure << " failure results (" << t.unchanged << " leaving the state as it was), " << t.engineCrashes
            << " crashes inside libxml2/libxslt";
    if (s.silentEngineLoss) figures << ", " << t.engineLosses << " results libxslt spoilt without a report";
    for (const auto& [site, count] : t.engineSites) figures << "\n  crash " << count << "x " << site;
    for (const auto& [site, count] : t.lossSites) figures << "\n  unreported " << count << "x " << site;
    if (std::getenv("NIMBREL_ALLOC_FRAMES"))
        for (const std::string& frames : t.engineFrames) figures << "\n" << frames;
    std::printf("%s\n", figures.str().c_str());
    RecordProperty("figures", figures.str());
    EXPECT_GT(t.points, 0u);
    for (const std::string& fault : t.faults) ADD_FAILURE() << fault;
}

std::string ScenarioName(const ::testing::TestParamInfo<std::size_t>& info) {
    std::string name = Scenarios()[info.param].name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Calls, AllocationFailure, ::testing::Range<std::size_t>(0, Scenarios().size()), ScenarioName);

// With no memory at all, a call still returns a handle of its own while the reserve lasts, then the
// spare null node; no handle ever shows a node of another document, and the spare cannot be changed.
TEST(AllocationFailureHandles, NoMemoryAtAll) {
    CTarn loaded, empty;
    ASSERT_TRUE(loaded.LoadXml(u"<r><e/></r>"));
    const CTarnNodePtr root = loaded.GetRoot();
    const std::u16string expr = u"e";
    constexpr int kCalls = 100; // more than the reserve holds
    std::vector<CTarnNodePtr> roots, emptyRoots, afterAssignment;
    std::vector<CTarnNodesPtr> lists, emptyLists;
    for (auto* v : {&roots, &emptyRoots, &afterAssignment}) v->reserve(kCalls);
    for (auto* v : {&lists, &emptyLists}) v->reserve(kCalls);
    {
        g_failAll = true;
        Armed armed(1);
        for (int i = 0; i < kCalls; ++i) {
            roots.push_back(loaded.GetRoot());
            *roots.back() = root; // harmless on the spare
            emptyRoots.push_back(empty.GetRoot());
            lists.push_back(loaded.GetRoot()->SelectNodes(expr));
            emptyLists.push_back(empty.SelectNodes(expr));
        }
        afterAssignment.push_back(empty.GetRoot());
    }
    g_failAll = false;
    std::set<const CTarnNode*> distinct;
    int own = 0;
    for (int i = 0; i < kCalls; ++i) {
        ASSERT_TRUE(roots[i] && emptyRoots[i] && lists[i] && emptyLists[i]);
        EXPECT_TRUE(emptyRoots[i]->IsNull()) << "call " << i;
        EXPECT_EQ(emptyLists[i]->GetCount(), -1) << "call " << i;
        if (roots[i].use_count() > 0) { // a handle of its own, from the reserve
            ++own;
            EXPECT_FALSE(roots[i]->IsNull());
            EXPECT_TRUE(distinct.insert(roots[i].get()).second);
        } else {
            EXPECT_TRUE(roots[i]->IsNull());
        }
    }
    EXPECT_GT(own, 0);
    EXPECT_LT(own, kCalls);
    EXPECT_TRUE(afterAssignment.front()->IsNull());
}

} // namespace

int main(int argc, char** argv) {
    // Before anything can initialise libxml2: every block it ever holds comes from these hooks.
    xmlMemSetup(Free, Malloc, Realloc, Strdup);
    // libxml2 and libxslt initialise once per process, on the library's first use; the calls tried here are
    // the ones after it.
    {
        CTarn doc;
        CXsl xsl;
        if (!doc.LoadXml(u"<a/>") || xsl.Open(u"/nonexistent")) return 1;
    }
    void* frames[4];
    ::backtrace(frames, 4); // loads what backtrace needs now, not in a signal handler
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
