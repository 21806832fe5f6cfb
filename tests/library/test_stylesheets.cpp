// Stylesheets as users write them (EXSLT, a stylesheet's own entity files, addresses the system catalog
// maps), and the engine's isolation from a host program that uses libxml2 and libxslt itself.
#include "HostileSupport.h"
#include "TestSupport.h"

#include "engine/Dom.h"
#include "engine/Object.h"
#include "engine/Resolve.h"
#include "engine/Xslt.h"

#include <libxml/parser.h>
#include <libxslt/documents.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <atomic>
#include <thread>

using namespace Nimbrel;
using namespace TestSupport;

namespace {

// The start tag is left open on purpose: each test appends its own namespace declarations and then
// the closing bracket. Code that uses it without adding one writes a stylesheet that is not
// well-formed.
const std::string kXslHead = "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"";
const std::string kDocBookVersion = "/usr/share/xml/docbook/stylesheet/docbook-xsl/VERSION.xsl";
const std::string kDocBookAddress = "http://docbook.sourceforge.net/release/xsl/current/";

class Stylesheets : public TempDir {
protected:
    void SetUp() override {
        TempDir::SetUp();
        // Three items with two distinct values. The EXSLT test depends on both numbers:
        // count(//item) is 3 and set:distinct leaves 2.
        ASSERT_TRUE(input.LoadXml(u"<root><item>b</item><item>a</item><item>b</item></root>"));
    }
    // The transform's output, or "(failed)".
    std::string Run(const std::string& name, const std::string& text) {
        // The stylesheet is written to the test's folder under the given name, so relative
        // addresses inside it resolve from that folder. Tests place their entity files and modules
        // accordingly.
        WriteFile(dir / name, text);
        CXsl xsl;
        // A refusal while opening has its own result, so a test can tell a stylesheet that did not
        // compile from one that failed while transforming.
        if (!xsl.Open(Path(name))) return "(not opened)";
        // Each run writes the same out.txt. It is read only after a successful transform, so text
        // left by an earlier run in the same test is not returned for a failed one.
        if (!xsl.TransformToFile(input, Path("out.txt"))) return "(failed)";
        return ReadFile(dir / "out.txt");
    }
    CTarn input;
};

} // namespace

TEST_F(Stylesheets, ExsltModulesAreThere) {
    const std::string text =
        kXslHead +
        " xmlns:exsl=\"http://exslt.org/common\" xmlns:math=\"http://exslt.org/math\""
        " xmlns:set=\"http://exslt.org/sets\" xmlns:str=\"http://exslt.org/strings\""
        " xmlns:date=\"http://exslt.org/dates-and-times\" xmlns:dyn=\"http://exslt.org/dynamic\""
        " xmlns:func=\"http://exslt.org/functions\" xmlns:my=\"urn:my\" extension-element-prefixes=\"func\">"
        "<xsl:output method=\"text\"/>"
        "<func:function name=\"my:twice\"><xsl:param name=\"x\"/><func:result select=\"$x * 2\"/></func:function>"
        "<xsl:variable name=\"tree\"><a/><a/></xsl:variable>"
        "<xsl:template match=\"/\">"
        "<xsl:value-of select=\"function-available('exsl:node-set')\"/>;"
        "<xsl:value-of select=\"count(exsl:node-set($tree)/a)\"/>;"
        "<xsl:value-of select=\"math:max(str:tokenize('3,9,4', ','))\"/>;"
        "<xsl:value-of select=\"count(set:distinct(//item))\"/>;"
        "<xsl:value-of select=\"count(str:tokenize('x,y,z', ','))\"/>;"
        "<xsl:value-of select=\"date:year('2024-03-01')\"/>;"
        "<xsl:value-of select=\"dyn:evaluate('count(//item) + 1')\"/>;"
        "<xsl:value-of select=\"my:twice(21)\"/>"
        "</xsl:template></xsl:stylesheet>";
    // In order: exsl:node-set exists, the tree variable holds 2 a elements, the largest of 3, 9
    // and 4 is 9, the items b, a, b have 2 distinct values, x,y,z splits into 3, the year is 2024,
    // 3 items + 1 is 4, and 21 * 2 is 42.
    EXPECT_EQ(Run("exslt.xsl", text), "true;2;9;2;3;2024;4;42");
}

TEST_F(Stylesheets, ExslDocumentWritesNothing) {
    // One target lies in a folder that exists, the other in one that does not. The second also
    // shows whether a folder is created on the way to a refused write.
    const std::string target = (dir / "written.txt").string();
    const std::string nested = (dir / "sub" / "written.txt").string();
    const std::string result =
        Run("write.xsl", kXslHead +
                             " xmlns:exsl=\"http://exslt.org/common\" extension-element-prefixes=\"exsl\">"
                             "<xsl:template match=\"/\"><exsl:document href=\"" +
                             target + "\" method=\"text\">x</exsl:document><exsl:document href=\"" + nested +
                             "\" method=\"text\">y</exsl:document>done</xsl:template></xsl:stylesheet>");
    // Both outcomes are accepted: the transform may stop at the extension element or carry on to
    // "done". What must hold is checked by the next two lines.
    EXPECT_TRUE(result == "(failed)" || result.find("done") != std::string::npos) << result;
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_FALSE(std::filesystem::exists(dir / "sub"));
}

// A stylesheet's entity files are read relative to the file that declares them, in the stylesheet and in
// the modules it imports; the document being transformed reads none of the same declarations.
TEST_F(Stylesheets, AStylesheetReadsItsOwnLocalEntities) {
    std::filesystem::create_directories(dir / "common");
    std::filesystem::create_directories(dir / "modules");
    // The address more.ent is relative to common/names.ent, not to the module that pulls names.ent
    // in. Resolved from modules/ it would not be found, and &nested; would stay undefined.
    WriteFile(dir / "common" / "names.ent", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                            "<!ENTITY greeting \"hello\">\n"
                                            "<!ENTITY % more SYSTEM \"more.ent\">\n%more;\n");
    WriteFile(dir / "common" / "more.ent", "<!ENTITY nested \"caf\xC3\xA9\">");
    // The text declaration at the start must not reach the output, and the b element is part of
    // the template's content. With text output only its characters remain, giving "from a file".
    WriteFile(dir / "text.ent", "<?xml version='1.0'?>from <b>a</b> file");
    // The declarations for data.xml are cut from this string. Characters 10 to 23 are the root
    // name xsl:stylesheet, which is replaced there by d, so a change to the beginning of this text
    // must move both offsets.
    const std::string doctype = "<!DOCTYPE xsl:stylesheet [<!ENTITY % names SYSTEM \"../common/names.ent\"> %names;"
                                "<!ENTITY text SYSTEM \"../text.ent\">]>";
    // The module lies one folder below main.xsl, so its ../ addresses work only when they are
    // resolved from the module itself and not from the importing stylesheet.
    WriteFile(dir / "modules" / "module.xsl", doctype + kXslHead +
                                                  "><xsl:template name=\"m\">&greeting;|&nested;|&text;</xsl:template>"
                                                  "</xsl:stylesheet>");
    const std::string main = kXslHead + "><xsl:import href=\"modules/module.xsl\"/><xsl:output method=\"text\"/>"
                                        "<xsl:template match=\"/\"><xsl:call-template name=\"m\"/>;"
                                        "<xsl:value-of select=\"document('modules/data.xml')\"/></xsl:template>"
                                        "</xsl:stylesheet>";
    // A document loaded by the stylesheet with the same declarations.
    WriteFile(dir / "modules" / "data.xml", doctype.substr(0, 10) + " d" + doctype.substr(24) + "<d>[&greeting;]</d>");
    // The first three parts come from names.ent, more.ent and text.ent. The last is data.xml,
    // loaded through document(): its &greeting; gives nothing, although the same declaration
    // worked in the module.
    EXPECT_EQ(Run("main.xsl", main), "hello|caf\xC3\xA9|from a file;[]");
    // The document being transformed, opened from the same folder, reads nothing either.
    WriteFile(dir / "modules" / "input.xml", "<!DOCTYPE r [<!ENTITY text SYSTEM \"../text.ent\">]><r>[&text;]</r>");
    CTarn doc;
    // The document must still open. An entity that is not read leaves a gap between the brackets
    // and is not an error.
    ASSERT_TRUE(doc.Open(Path("modules/input.xml")));
    EXPECT_EQ(N(doc.GetRoot()->GetValue()), "[]");
}

TEST_F(Stylesheets, AStylesheetsEntitiesStayWithinTheBounds) {
    // The brackets around the reference make an entity without content visible: "[]" means that
    // the stylesheet ran and the entity was empty, which plain empty output could not show.
    const auto withEntity = [](const std::string& system) {
        return "<!DOCTYPE xsl:stylesheet [<!ENTITY e SYSTEM \"" + system + "\">]>" + kXslHead +
               "><xsl:output method=\"text\"/><xsl:template match=\"/\">[&e;]</xsl:template></xsl:stylesheet>";
    };
    // Not local, not mapped by the catalog, not a file: the stylesheet opens without the entity.
    EXPECT_EQ(Run("net.xsl", withEntity("http://nimbrel.invalid/e.ent")), "[]");
    EXPECT_EQ(Run("missing.xsl", withEntity("missing.ent")), "[]");
    // The name exists but is a directory, so a check for existence alone would not be enough here.
    std::filesystem::create_directories(dir / "folder.ent");
    EXPECT_EQ(Run("folder.xsl", withEntity("folder.ent")), "[]");
    // Not UTF-8: refused rather than misread.
    WriteFile(dir / "latin.ent", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>caf\xE9");
    // The file is correct ISO-8859-1 and declares it, yet the entity still comes out empty. The
    // single byte E9 is not a complete UTF-8 sequence.
    EXPECT_EQ(Run("latin.xsl", withEntity("latin.ent")), "[]");
    // Beyond the entity budget, in one file or through references: the stylesheet does not open.
    WriteFile(dir / "big.ent", std::string(Engine::kEntityBudget + 1, 'x'));
    EXPECT_EQ(Run("big.xsl", withEntity("big.ent")), "(not opened)");
    // The file alone stays under the budget, so only the sum over the references can exceed it.
    // With a budget of 1000 each reference brings 251 characters, and five bring 1255.
    WriteFile(dir / "part.ent", std::string(Engine::kEntityBudget / 4 + 1, 'x'));
    std::string many = "<!DOCTYPE xsl:stylesheet [<!ENTITY e SYSTEM \"part.ent\">]>" + kXslHead +
                       "><xsl:output method=\"text\"/><xsl:template match=\"/\">";
    for (int i = 0; i < 5; ++i) many += "&e;";
    EXPECT_EQ(Run("many.xsl", many + "</xsl:template></xsl:stylesheet>"), "(not opened)");
    // An entity file that names itself.
    WriteFile(dir / "loop.ent", "<!ENTITY % again SYSTEM \"loop.ent\">%again;");
    // In XML the first declaration of a parameter entity is the binding one, so the declaration
    // inside loop.ent changes nothing and its %again; leads back to the same file. Without a stop
    // the expansion would not end.
    EXPECT_EQ(Run("loop.xsl", "<!DOCTYPE xsl:stylesheet [<!ENTITY % again SYSTEM \"loop.ent\">%again;]>" + kXslHead +
                                  "><xsl:output method=\"text\"/><xsl:template match=\"/\">x</xsl:template>"
                                  "</xsl:stylesheet>"),
              "(not opened)");
}

// Published addresses of installed stylesheets lead to the installed files; other addresses stay refused.
TEST_F(Stylesheets, TheSystemCatalogMapsPublishedAddressesToLocalFiles) {
    if (!std::filesystem::exists(kDocBookVersion) || !std::filesystem::exists(Engine::kSystemCatalog))
        GTEST_SKIP() << "the DocBook stylesheets or the system catalog are not installed";
    // The same published address is used by xsl:import and by document(), so both ways of loading
    // go through the catalog. The word "snapshot" is the VERSION variable of the installed file,
    // and 1 counts its root element.
    EXPECT_EQ(Run("import.xsl", kXslHead + "><xsl:import href=\"" + kDocBookAddress +
                                    "VERSION.xsl\"/><xsl:output method=\"text\"/>"
                                    "<xsl:template match=\"/\"><xsl:value-of select=\"$VERSION\"/>;"
                                    "<xsl:value-of select=\"count(document('" +
                                    kDocBookAddress +
                                    "VERSION.xsl')/xsl:stylesheet)\"/></xsl:template>"
                                    "</xsl:stylesheet>"),
              "snapshot;1");
    // The same address through xsl:include. The expected text is again a variable from the
    // installed file, so it depends on the content of that package.
    EXPECT_EQ(Run("include.xsl", kXslHead + "><xsl:include href=\"" + kDocBookAddress +
                                     "VERSION.xsl\"/><xsl:output method=\"text\"/>"
                                     "<xsl:template match=\"/\"><xsl:value-of select=\"$DistroName\"/>"
                                     "</xsl:template></xsl:stylesheet>"),
              "docbook-xsl");
    // Under a mapped prefix, but no such file; and an address the catalog does not know.
    EXPECT_EQ(
        Run("nofile.xsl", kXslHead + "><xsl:import href=\"" + kDocBookAddress + "no-such.xsl\"/></xsl:stylesheet>"),
        "(not opened)");
    // Here the address is met while transforming and not while opening, so the stylesheet may
    // open. Either the transform fails or document() yields no nodes and the count is 0.
    const std::string unknown = Run("unknown.xsl", kXslHead + "><xsl:output method=\"text\"/><xsl:template match=\"/\">"
                                                              "<xsl:value-of select=\"count(document("
                                                              "'http://nimbrel.invalid/x.xml')/*)\"/>"
                                                              "</xsl:template></xsl:stylesheet>");
    EXPECT_TRUE(unknown == "(failed)" || unknown == "0") << unknown;
}

// A catalog may name addresses on the network, as mappings or as further catalogs: none is followed.
TEST_F(Stylesheets, ACatalogLeadsOnlyToLocalFiles) {
    // The remote addresses in the catalog point at this listener, so an attempt to follow one
    // would show up in its connection count.
    HostileSupport::Listener net;
    ASSERT_TRUE(net.Ready());
    const std::string server = N(net.Url(""));
    WriteFile(dir / "local.xsl", "<x/>");
    WriteFile(dir / "catalog.xml",
              "<catalog xmlns=\"urn:oasis:names:tc:entity:xmlns:xml:catalog\">"
              "<uri name=\"http://example.test/mapped.xsl\" uri=\"file://" +
                  (dir / "local.xsl").string() +
                  "\"/>"
                  "<system systemId=\"http://example.test/system.dtd\" uri=\"" +
                  (dir / "local.xsl").string() + "\"/><uri name=\"http://example.test/remote.xsl\" uri=\"" + server +
                  "remote.xsl\"/><delegateURI uriStartString=\"http://example.test/delegated/\" catalog=\"" + server +
                  "nested.xml\"/><nextCatalog catalog=\"" + server + "next.xml\"/></catalog>");
    const std::string catalog = (dir / "catalog.xml").string();
    std::string path;
    EXPECT_TRUE(Engine::LocalFileInCatalog(catalog.c_str(), "http://example.test/mapped.xsl", nullptr, path));
    EXPECT_EQ(path, (dir / "local.xsl").string());
    // A system entry answers the same lookup as a uri entry, here with its target written as a
    // path without a scheme.
    EXPECT_TRUE(Engine::LocalFileInCatalog(catalog.c_str(), "http://example.test/system.dtd", nullptr, path));
    // Each address takes another way out to the network: remote.xsl is mapped to a remote target,
    // delegated/x.xsl matches the prefix of the delegate catalog, and unknown.xsl matches no
    // entry, which leaves only nextCatalog.
    for (const char* uri :
         {"http://example.test/remote.xsl", "http://example.test/delegated/x.xsl", "http://example.test/unknown.xsl"}) {
        SCOPED_TRACE(uri);
        EXPECT_FALSE(Engine::LocalFileInCatalog(catalog.c_str(), uri, nullptr, path));
    }
    EXPECT_EQ(net.Connections(), 0) << "a catalog on the network was fetched";
}

// A host that replaces libxml2's entity loader or libxslt's document loader after the library started
// does not make the library read what a document names.
TEST_F(Stylesheets, ExternalEntitiesStayUnreadWhateverLoaderTheHostInstalls) {
    // Initialise comes before the loaders are saved, so the saved pointers are the ones in force
    // once the library has started. Those are what each round puts back.
    Engine::Initialise();
    const xmlExternalEntityLoader entityLoader = xmlGetExternalEntityLoader();
    const xsltDocLoaderFunc documentLoader = xsltDocDefaultLoader;
    WriteFile(dir / "secret.txt", "SECRET");
    WriteFile(dir / "secret.ent", "<!ENTITY s \"SECRET\">");
    WriteFile(dir / "secret.dtd", "<!ENTITY s \"SECRET\">");
    const std::string secret = (dir / "secret.txt").string();
    // The three files name external content in three ways: a general entity with a file address, a
    // parameter entity with a relative name, and an external DTD subset.
    WriteFile(dir / "general.xml", "<!DOCTYPE x [<!ENTITY e SYSTEM \"file://" + secret + "\">]><x>[&e;]</x>");
    WriteFile(dir / "parameter.xml", "<!DOCTYPE x [<!ENTITY % p SYSTEM \"secret.ent\">%p;]><x>[&s;]</x>");
    WriteFile(dir / "subset.xml", "<!DOCTYPE x SYSTEM \"secret.dtd\"><x>[&s;]</x>");
    const std::string reads = kXslHead + "><xsl:output method=\"text\"/><xsl:template match=\"/\">"
                                         "<xsl:value-of select=\"document('general.xml')\"/></xsl:template>"
                                         "</xsl:stylesheet>";
    for (int host = 0; host < 2; ++host) {
        SCOPED_TRACE(host == 0 ? "entity loader replaced" : "both loaders replaced");
        // This libxml2 loader refuses network addresses but reads local files, so it would deliver
        // secret.txt to a parser that relied on the process-wide loader.
        xmlSetExternalEntityLoader(xmlNoNetExternalEntityLoader);
        // A null argument makes libxslt go back to its own default document loader, so document()
        // no longer passes through the loader that was in force after Initialise.
        if (host == 1) xsltSetLoaderFunc(nullptr);
        CTarn doc;
        ASSERT_TRUE(doc.LoadXml(U("<!DOCTYPE x [<!ENTITY e SYSTEM \"file://" + secret + "\">]><x>[&e;]</x>")));
        EXPECT_EQ(N(doc.GetRoot()->GetValue()), "[]");
        for (const char* name : {"general.xml", "parameter.xml", "subset.xml"}) {
            SCOPED_TRACE(name);
            // Opening may be refused or may succeed with the entity left out. Only a document that
            // did open has a value to check.
            if (doc.Open(Path(name))) { EXPECT_EQ(N(doc.GetRoot()->GetValue()).find("SECRET"), std::string::npos); }
        }
        const std::string result = Run("reads.xsl", reads);
        // With only the entity loader replaced, the result is exact. With the document loader
        // replaced too, a failed run is as good as an empty value, as long as the content of the
        // file does not appear.
        if (host == 0)
            EXPECT_EQ(result, "[]");
        else
            EXPECT_EQ(result.find("SECRET"), std::string::npos) << result;
        // Both loaders are global to the process, so they go back before the next round and before
        // the tests that run later.
        xmlSetExternalEntityLoader(entityLoader);
        xsltDocDefaultLoader = documentLoader;
    }
    EXPECT_EQ(Run("reads.xsl", reads), "[]");
}

namespace {

// XSLT has no element of this name, so compiling reports an error that names it. The name then
// tells which thread a message on stderr came from.
const std::string kHostBroken = kXslHead + "><xsl:template match=\"/\"><xsl:host-thread-mark/></xsl:template>"
                                           "</xsl:stylesheet>";

// What the host program does with libxslt itself: compiles a stylesheet that has an error.
void HostCompile() {
    xmlDocPtr styleDoc =
        xmlReadMemory(kHostBroken.data(), static_cast<int>(kHostBroken.size()), "host.xsl", nullptr, 0);
    if (!styleDoc) return;
    // On success the stylesheet owns the document and frees it along with itself. On failure the
    // document still belongs to the caller, so freeing it in both cases would free it twice.
    if (xsltStylesheetPtr style = xsltParseStylesheetDoc(styleDoc))
        xsltFreeStylesheet(style);
    else
        xmlFreeDoc(styleDoc);
}

// The search moves on by one character, so overlapping matches count separately: "aa" occurs twice
// in "aaa". The marks used here cannot overlap themselves.
std::size_t Occurrences(const std::string& text, const std::string& piece) {
    std::size_t count = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
    return count;
}

// Atomic because the handler is set for the whole process while a second thread is running
// transforms.
std::atomic<int> g_hostMessages{0};
void HostHandler(void*, const char*, ...) { ++g_hostMessages; }

} // namespace

// libxslt has one process-wide message handler: the engine's own calls are silent, while the messages of
// another thread's libxslt calls reach the handler the host set, also one it sets while the engine works.
TEST_F(Stylesheets, OtherThreadsLibxsltMessagesReachTheHostsHandler) {
    Engine::Initialise();
    // A stylesheet with a compile error and a message, that works a while on every transform.
    WriteFile(dir / "engine.xsl", kXslHead +
                                      "><xsl:template match=\"/\"><xsl:engine-thread-mark/>"
                                      "<xsl:message>engine-thread-mark</xsl:message>"
                                      "<xsl:call-template name=\"loop\"><xsl:with-param name=\"n\" "
                                      "select=\"1000\"/></xsl:call-template></xsl:template>"
                                      "<xsl:template name=\"loop\"><xsl:param name=\"n\"/><xsl:if test=\"$n > 0\">"
                                      "<xsl:call-template name=\"loop\"><xsl:with-param name=\"n\" "
                                      "select=\"$n - 1\"/></xsl:call-template></xsl:if></xsl:template>"
                                      "</xsl:stylesheet>");
    // One compile on its own gives the number of times the mark is printed. It is measured and not
    // assumed, since the wording of the messages belongs to libxslt.
    std::string alone;
    {
        StderrCapture err;
        HostCompile();
        alone = err.Stop();
    }
    const std::size_t perCompile = Occurrences(alone, "host-thread-mark");
    ASSERT_GT(perCompile, 0u) << alone;

    constexpr int kRounds = 40;
    std::atomic<int> engineRounds{0};
    // The results are ignored on purpose, because only the messages matter. A round is counted
    // even when the stylesheet does not open, so the waiting loops below come to an end either
    // way.
    const auto engine = [&] {
        for (int i = 0; i < kRounds; ++i) {
            CXsl xsl;
            if (xsl.Open(Path("engine.xsl"))) xsl.TransformToFile(input, Path("engine-out.txt"));
            ++engineRounds;
        }
    };
    std::string seen;
    std::size_t hostCompiles = 0;
    {
        StderrCapture err;
        std::thread engineThread(engine);
        // The host compiles for as long as the engine works.
        do {
            // The body runs at least once, so there is a compile to check even if the engine
            // finishes all its rounds first.
            HostCompile();
            ++hostCompiles;
        } while (engineRounds < kRounds);
        // The engine must be finished before the capture stops. Otherwise its last messages would
        // fall outside the checked text.
        engineThread.join();
        seen = err.Stop();
    }
    // Equality catches lost and repeated messages alike. If one compile prints the mark twice, 50
    // compiles must print it 100 times.
    EXPECT_EQ(Occurrences(seen, "host-thread-mark"), hostCompiles * perCompile);
    EXPECT_EQ(Occurrences(seen, "engine-thread-mark"), 0u) << seen.substr(0, 2000);

    // A handler the host sets while the engine works stays set.
    void* const savedContext = xsltGenericErrorContext;
    const xmlGenericErrorFunc saved = xsltGenericError;
    // The first part left the counter at 40. Without the reset the wait for three rounds would end
    // at once, perhaps before the new thread had started.
    engineRounds = 0;
    std::thread engineThread(engine);
    while (engineRounds < 3) std::this_thread::yield();
    xsltSetGenericErrorFunc(nullptr, HostHandler);
    engineThread.join();
    EXPECT_EQ(reinterpret_cast<void*>(xsltGenericError), reinterpret_cast<void*>(HostHandler));
    // Cleared after the join, so the count that follows comes from the host's own compile alone.
    g_hostMessages = 0;
    HostCompile();
    EXPECT_GT(g_hostMessages.load(), 0);
    // The context and the function are a pair in libxslt and are put back together, so later tests
    // get their messages where they were before.
    xsltSetGenericErrorFunc(savedContext, saved);
}
