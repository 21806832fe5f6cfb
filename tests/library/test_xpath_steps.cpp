// Descendant steps with predicates: the shortened compiled form selects what libxml2's own form does,
// and leaves every predicate that depends on the context position as libxml2 compiled it.
#include "TestSupport.h"

#include "engine/XPath.h"

#include <libxml/parser.h>
#include <libxml/xpathInternals.h>

#include <climits>
#include <cstring>
#include <vector>

using namespace Nimbrel;
using namespace TestSupport;

namespace {

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// Nested elements of one name under different parents, so that a positional predicate per parent and one
// over the whole document give different answers. Every element has an id.
constexpr const char* kDocument =
    "<r id='r' xmlns:q='urn:q'>"
    "<a id='a1' k='x'><a id='a2'/><b id='b1'><a id='a3' k='y'>t1</a><a id='a4' k='x'/></b></a>"
    "<b id='b2'><a id='a5'>t2</a><c id='c1'><a id='a6' k='z'/></c><a id='a8' k='x'/></b>"
    "<q:a id='q1' k='x'><q:a id='q2'/></q:a>"
    "<a id='a7' n='2'><b id='b3'/><b id='b4'/></a>"
    "</r>";

struct Case {
    const char* expr;
    bool shortened; // whether the compiled form changes
};

// What "//" may become "descendant::" for: every predicate gives a boolean, a string or a node-set,
// and none reads position() or last().
constexpr Case kCases[] = {
    {"//a[@k]", true},
    {"//a[@k='x']", true},
    {"//q:a[@k]", true},
    {"b//a[@k]", true},
    {".//a[@k]", true},
    {"//a[not(@k)]", true},
    {"//a[b]", true},
    {"//a[@k][b]", true},
    {"//a['s']", true},
    {"//a[string(@k)]", true},
    {"//a[contains(., 't')]", true},
    {"//a[@k = $n]", true},
    {"//a[@id = $s]", true},
    {"//a[.//a[1]]", true}, // the [1] belongs to the inner step
    {"//*[@k]", true},
    {"//text()[contains(., 't')]", true},
    {"//b//a[@k]", true},
    {"//descendant::a[@k]", true},
    {"//a[@k] | //b[a]", true},
    {"count(//a[@k])", true},
    // Positional: the predicate's number or position() counts per parent, so "//" stays.
    {"//a[1]", false},
    {"//a[last()]", false},
    {"//a[position() < 3]", false},
    {"//a[position() = last()]", false},
    {"//a[not(position() = 1)]", false},
    {"//a[$n]", false},
    {"//a[$s]", false}, // a variable may hold a number
    {"//a[count(b)]", false},
    {"//a[string-length(@k)]", false},
    {"//a[number(@n)]", false},
    {"//a[sum(@n)]", false},
    {"//a[floor(1.5)]", false},
    {"//a[-1 + 2]", false},
    {"//a[(1)]", false},
    {"//a[@k][1]", false},
    {"//a[1][@k]", false},
    {"b//a[1]", false},
    {".//a[last()]", false},
    {"//b[a[@k]][2]", false},
};

class XPathSteps : public ::testing::Test {
protected:
    void SetUp() override {
        doc = xmlReadMemory(kDocument, static_cast<int>(std::strlen(kDocument)), nullptr, nullptr, 0);
        ASSERT_NE(doc, nullptr);
        ctx = xmlXPathNewContext(doc);
        ASSERT_NE(ctx, nullptr);
        xmlXPathRegisterNs(ctx, X("q"), X("urn:q"));
        xmlXPathRegisterVariable(ctx, X("n"), xmlXPathNewFloat(1));
        xmlXPathRegisterVariable(ctx, X("s"), xmlXPathNewCString("a5"));
    }
    void TearDown() override {
        xmlXPathFreeContext(ctx);
        xmlFreeDoc(doc);
    }
    // The nodes (or the value) expr selects from node, as text.
    std::string Evaluate(xmlXPathCompExprPtr comp, xmlNodePtr node) {
        ctx->node = node;
        xmlXPathObjectPtr result = xmlXPathCompiledEval(comp, ctx);
        std::string out = "error";
        if (result && result->type == XPATH_NODESET) {
            out.clear();
            for (int i = 0; result->nodesetval && i < result->nodesetval->nodeNr; ++i) {
                xmlChar* path = xmlGetNodePath(result->nodesetval->nodeTab[i]);
                out += reinterpret_cast<const char*>(path);
                out += ';';
                xmlFree(path);
            }
        } else if (result && result->type == XPATH_NUMBER) {
            out = std::to_string(result->floatval);
        }
        xmlXPathFreeObject(result);
        return out;
    }
    // The document node, the root element and the element with the given id.
    std::vector<xmlNodePtr> Contexts() {
        std::vector<xmlNodePtr> nodes = {reinterpret_cast<xmlNodePtr>(doc), xmlDocGetRootElement(doc)};
        for (xmlNodePtr c = xmlDocGetRootElement(doc)->children; c; c = c->next) nodes.push_back(c);
        return nodes;
    }
    xmlDocPtr doc = nullptr;
    xmlXPathContextPtr ctx = nullptr;
};

} // namespace

TEST_F(XPathSteps, ShortenedFormSelectsWhatLibxml2Selects) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.expr);
        xmlXPathCompExprPtr plain = xmlXPathCtxtCompile(ctx, X(c.expr));
        xmlXPathCompExprPtr shortened = xmlXPathCtxtCompile(ctx, X(c.expr));
        ASSERT_NE(plain, nullptr);
        ASSERT_NE(shortened, nullptr);
        EXPECT_EQ(Engine::ShortenDescendantSteps(shortened) > 0, c.shortened);
        for (xmlNodePtr node : Contexts()) {
            const std::string expected = Evaluate(plain, node);
            EXPECT_NE(expected, "error");
            EXPECT_EQ(Evaluate(shortened, node), expected);
        }
        xmlXPathFreeCompExpr(plain);
        xmlXPathFreeCompExpr(shortened);
    }
}

// The point of the shortened form: each node is visited once, no set of every node comes first (that set
// is what makes libxml2 give up on documents of more than ten million nodes).
TEST_F(XPathSteps, ShortenedFormVisitsEachNodeOnce) {
    std::string text = "<r>";
    for (int i = 0; i < 2000; ++i) text += "<x/>";
    text += "<a k='1'/></r>";
    xmlDocPtr wide = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, 0);
    ASSERT_NE(wide, nullptr);
    xmlXPathContextPtr wctx = xmlXPathNewContext(wide);
    auto ops = [&](bool shorten) {
        xmlXPathCompExprPtr comp = xmlXPathCtxtCompile(wctx, X("//a[@k]"));
        if (shorten) Engine::ShortenDescendantSteps(comp);
        wctx->opLimit = ULONG_MAX;
        wctx->opCount = 0;
        xmlXPathObjectPtr result = xmlXPathCompiledEval(comp, wctx);
        EXPECT_TRUE(result && result->nodesetval && result->nodesetval->nodeNr == 1);
        xmlXPathFreeObject(result);
        xmlXPathFreeCompExpr(comp);
        return wctx->opCount;
    };
    const unsigned long plain = ops(false), shortened = ops(true);
    EXPECT_GT(plain, 2 * 2000u);
    EXPECT_LT(shortened, 2000u + 100u);
    xmlXPathFreeContext(wctx);
    xmlFreeDoc(wide);
}

// Through the public classes: a selection with a predicate under "//" answers as libxml2 does, from the
// root element and from others, positional predicates included.
TEST(XPathStepsPublic, SelectNodesAnswersAsLibxml2) {
    CTarn tarn;
    ASSERT_TRUE(tarn.LoadXml(U(kDocument)));
    tarn.AddSelectionNamespace(u"q", u"urn:q");
    xmlDocPtr doc = xmlReadMemory(kDocument, static_cast<int>(std::strlen(kDocument)), nullptr, nullptr, 0);
    ASSERT_NE(doc, nullptr);
    xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
    xmlXPathRegisterNs(ctx, X("q"), X("urn:q"));
    auto ids = [](const CTarnNodesPtr& list) {
        std::string out;
        for (std::int32_t i = 0; i < list->GetCount(); ++i) out += N((*list)[i]->GetAttribute(u"id")) + ";";
        return out;
    };
    for (const Case& c : kCases) {
        const std::string expr = c.expr;
        if (expr.find('$') != std::string::npos || expr.find("text()") != std::string::npos || expr.find("count(") == 0)
            continue; // no variables there; the lists compared hold elements
        SCOPED_TRACE(expr);
        for (const char* from : {"", "b2", "a1"}) {
            xmlNodePtr node = xmlDocGetRootElement(doc); // the document's selections start there
            CTarnNodesPtr list;
            if (*from) {
                std::string find = std::string("//*[@id='") + from + "']";
                xmlXPathObjectPtr at = xmlXPathEval(X(find.c_str()), ctx);
                ASSERT_TRUE(at && at->nodesetval && at->nodesetval->nodeNr == 1);
                node = at->nodesetval->nodeTab[0];
                xmlXPathFreeObject(at);
                list = tarn.SelectSingleNode(U(find))->SelectNodes(U(expr));
            } else {
                list = tarn.SelectNodes(U(expr));
            }
            ctx->node = node;
            xmlXPathObjectPtr result = xmlXPathEval(X(expr.c_str()), ctx);
            ASSERT_TRUE(result && result->type == XPATH_NODESET);
            std::string expected;
            for (int i = 0; result->nodesetval && i < result->nodesetval->nodeNr; ++i) {
                xmlChar* id = xmlGetProp(result->nodesetval->nodeTab[i], X("id"));
                expected += std::string(reinterpret_cast<const char*>(id)) + ";";
                xmlFree(id);
            }
            xmlXPathFreeObject(result);
            EXPECT_EQ(ids(list), expected) << "from " << from;
            // The first of the list is what SelectSingleNode answers.
            const std::string first = expected.substr(0, expected.find(';'));
            CTarnNodePtr single =
                *from ? tarn.SelectSingleNode(U(std::string("//*[@id='") + from + "']"))->SelectSingleNode(U(expr))
                      : tarn.SelectSingleNode(U(expr));
            EXPECT_EQ(N(single->GetAttribute(u"id")), first);
        }
    }
    xmlXPathFreeContext(ctx);
    xmlFreeDoc(doc);
}
