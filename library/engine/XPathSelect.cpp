// XPath evaluation for the node operations: the selection namespaces, the document's context and its
// cache of compiled expressions, and the selections themselves.
#include "XPath.h"

#include "DocumentState.h"
#include "Failure.h"
#include "Parse.h"
#include "Syntax.h"
#include "Utf.h"

#include <libxml/parserInternals.h>
#include <libxml/xpathInternals.h>

#include "Tree.h"
#include <algorithm>
#include <charconv>

namespace Nimbrel::Engine {

// False when a prefix could not be registered: the context must not be used then.
bool RegisterNamespaces(xmlXPathContextPtr ctx, const std::vector<std::pair<std::string, std::string>>& pairs) {
    xmlXPathRegisteredNsCleanup(ctx);
    for (const auto& [prefix, uri] : pairs)
        if (xmlXPathRegisterNs(ctx, X(prefix), X(uri)) != 0) return false;
    return true;
}

namespace {

// The characters a quoted literal of the "SelectionNamespaces" text stands for: references to the five
// predefined entities and character references are replaced; "<" and any other "&" cannot stand.
bool DecodeLiteral(std::string_view literal, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < literal.size();) {
        const char c = literal[i];
        if (c == '<') return false;
        if (c != '&') {
            out.push_back(c);
            ++i;
            continue;
        }
        const std::size_t end = literal.find(';', i);
        if (end == std::string_view::npos) return false;
        const std::string_view name = literal.substr(i + 1, end - i - 1);
        i = end + 1;
        static constexpr std::pair<std::string_view, char> kPredefined[] = {
            {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"apos", '\''}, {"quot", '"'}};
        const auto* predefined = std::find_if(std::begin(kPredefined), std::end(kPredefined),
                                              [&](const auto& entity) { return entity.first == name; });
        if (predefined != std::end(kPredefined)) {
            out.push_back(predefined->second);
            continue;
        }
        if (name.size() < 2 || name[0] != '#') return false;
        const bool hex = name[1] == 'x';
        const std::string_view digits = name.substr(hex ? 2 : 1);
        unsigned int cp = 0;
        const auto [last, error] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
        if (digits.empty() || error != std::errc() || last != digits.data() + digits.size() || !xmlIsCharQ(cp))
            return false;
        xmlChar bytes[4];
        const int length = xmlCopyCharMultiByte(bytes, static_cast<int>(cp));
        out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    }
    return true;
}

} // namespace

// Parses the "SelectionNamespaces" text: declarations xmlns:p='uri' or xmlns:p="uri" separated by white
// space, the URI written as an attribute value is. Declaring no URI is not allowed.
bool ParseSelectionNamespaces(const std::string& text, std::vector<std::pair<std::string, std::string>>& out) {
    out.clear();
    std::size_t i = 0;
    const auto space = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    };
    for (space(); i < text.size(); space()) {
        if (text.compare(i, 6, "xmlns:") != 0) return false;
        i += 6;
        const std::size_t eq = text.find('=', i);
        if (eq == std::string::npos) return false;
        std::string prefix = text.substr(i, eq - i);
        if (!ValidNcName(prefix) || prefix == "xml" || prefix == "xmlns") return false;
        i = eq + 1;
        if (i >= text.size() || (text[i] != '\'' && text[i] != '"')) return false;
        const std::size_t close = text.find(text[i], i + 1);
        if (close == std::string::npos) return false;
        std::string uri;
        if (!DecodeLiteral(std::string_view(text).substr(i + 1, close - i - 1), uri) || uri.empty()) return false;
        i = close + 1;
        if (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n') return false;
        bool replaced = false;
        for (auto& pair : out)
            if (pair.first == prefix) pair.second = uri, replaced = true;
        if (!replaced) out.emplace_back(std::move(prefix), std::move(uri));
    }
    return true;
}

namespace {

// What the context's error handler saw first while an expression compiled and ran: libxml2's code and,
// for an expression that does not compile, the byte offset in it where the compiler stopped.
struct Trouble {
    int code = 0;
    int offset = -1;
};

// The context's handler: libxml2 hands it every XPath error, failed allocations included (those reach no
// other handler), with userData pointing at the Trouble of the evaluation under way.
void NoteTrouble(void* data, xmlErrorPtr error) {
    QuietErrors::Record(error);
    auto* seen = static_cast<Trouble*>(data);
    if (!seen || !error || error->domain != XML_FROM_XPATH || seen->code != 0) return;
    seen->code = error->code;
    if (error->str1) seen->offset = error->int1;
}

// $name, looked up in the document's variables each time the expression runs. A prefixed name is bound
// to nothing; a value that finds no memory fails the evaluation as out of memory (QuietErrors sees it).
xmlXPathObjectPtr LookUpVariable(void* data, const xmlChar* name, const xmlChar* uri) noexcept {
    if (uri || !name) return nullptr;
    const auto& variables = static_cast<const DocumentState*>(data)->variables;
    const auto found = variables.find(std::string_view(reinterpret_cast<const char*>(name)));
    return found == variables.end() ? nullptr : xmlXPathNewString(X(found->second));
}

} // namespace

xmlXPathContextPtr DocumentState::XPath() {
    if (!xpath) {
        QuietErrors quiet;
        xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
        if (!ctx) return nullptr;
        ctx->error = NoteTrouble;
        xmlXPathRegisterVariableLookup(ctx, LookUpVariable, this);
        // A context missing a prefix is not kept: the next selection builds it again.
        if (!RegisterNamespaces(ctx, namespaces) || quiet.OutOfMemory()) {
            xmlXPathFreeContext(ctx);
            return nullptr;
        }
        xpath = ctx;
    }
    return xpath;
}

xmlXPathCompExprPtr DocumentState::Compile(std::u16string_view expr, Status& status) {
    if (auto it = compiled.find(expr); it != compiled.end()) return it->second;
    std::string utf8;
    if (!ToUtf8(expr, utf8)) {
        status = kInvalidArg;
        return nullptr;
    }
    xmlXPathContextPtr ctx = XPath();
    if (!ctx) {
        status = kOutOfMemory;
        return nullptr;
    }
    QuietErrors quiet;
    xmlXPathCompExprPtr comp = xmlXPathCtxtCompile(ctx, X(utf8));
    // An expression compiled short of memory may miss steps: it is neither used nor kept.
    if (!comp || quiet.OutOfMemory()) {
        xmlXPathFreeCompExpr(comp);
        status = quiet.OutOfMemory() ? kOutOfMemory : kSyntax;
        return nullptr;
    }
    ShortenDescendantSteps(comp);
    // A small cache: callers repeat a handful of expressions in loops.
    if (compiled.size() >= 64) {
        for (auto& [text, old] : compiled) xmlXPathFreeCompExpr(old);
        compiled.clear();
    }
    try {
        compiled.emplace(std::u16string(expr), comp);
    } catch (...) {
        xmlXPathFreeCompExpr(comp);
        throw;
    }
    return comp;
}

ClassicNumbers::ClassicNumbers() noexcept {
    // Made once and kept for the process: a locale object is all it takes.
    static const locale_t classic = newlocale(LC_ALL_MASK, "C", nullptr);
    if (classic) m_previous = uselocale(classic);
}

ClassicNumbers::~ClassicNumbers() {
    if (m_previous) uselocale(m_previous);
}

namespace {

// libxml2's own message for one of its XPath error codes. A context's handler is given the code but no
// text; xmlXPathErr without a context raises the same error with its text, which the handler takes here.
std::string MessageOf(int code) {
    std::string text;
    const xmlStructuredErrorFunc handler = xmlStructuredError;
    void* const handlerContext = xmlStructuredErrorContext;
    xmlSetStructuredErrorFunc(&text, [](void* data, xmlErrorPtr error) {
        try {
            if (error && error->message) static_cast<std::string*>(data)->assign(error->message);
        } catch (...) {} // the cause is noted without its text
    });
    xmlXPathErr(nullptr, code - XML_XPATH_EXPRESSION_OK);
    xmlSetStructuredErrorFunc(handlerContext, handler);
    return text;
}

// The line and 1-based column in expr of the byte at offset of its UTF-8 form.
void PositionOf(std::u16string_view expr, int offset, int& line, int& column) noexcept {
    line = column = 1;
    int bytes = 0;
    for (std::size_t i = 0; i < expr.size() && bytes < offset; ++i) {
        const char16_t c = expr[i];
        // A surrogate pair is four bytes: all counted at its first unit, two columns.
        bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c >= 0xD800 && c < 0xDC00 ? 4 : c >= 0xDC00 && c < 0xE000 ? 0 : 3;
        if (c == u'\n')
            ++line, column = 1;
        else
            ++column;
    }
}

// While it lives, the context notes its errors into seen and stands at node n; both are undone after.
class Evaluation {
public:
    Evaluation(xmlXPathContextPtr ctx, xmlNodePtr n, Trouble& seen) noexcept : m_ctx(ctx) {
        ctx->userData = &seen;
        ctx->node = n;
        ctx->doc = n->doc;
        ctx->contextSize = ctx->proximityPosition = 1;
    }
    ~Evaluation() {
        m_ctx->userData = nullptr;
        m_ctx->node = nullptr;
    }
    Evaluation(const Evaluation&) = delete;
    Evaluation& operator=(const Evaluation&) = delete;

private:
    xmlXPathContextPtr m_ctx;
};

} // namespace

Status EvaluateExpression(xmlNodePtr n, std::u16string_view expr, xmlXPathObjectPtr& result) {
    result = nullptr;
    DocumentState* state = DocumentState::Of(n->doc);
    QuietErrors quiet;
    const ClassicNumbers numbers;
    xmlXPathContextPtr ctx = state->XPath();
    if (!ctx) return Fail(kOutOfMemory, Cause::OutOfMemory, "memory ran out");
    Trouble seen;
    Status s = kOk;
    {
        const Evaluation evaluation(ctx, n, seen);
        if (xmlXPathCompExprPtr comp = state->Compile(expr, s)) result = xmlXPathCompiledEval(comp, ctx);
    }
    // Short of memory, libxml2 leaves nodes out of a set and still returns it.
    if (quiet.OutOfMemory() || s == kOutOfMemory || seen.code == XML_XPATH_MEMORY_ERROR) {
        xmlXPathFreeObject(result);
        result = nullptr;
        return Fail(kOutOfMemory, Cause::OutOfMemory, "memory ran out");
    }
    if (s == kInvalidArg)
        return Fail(kInvalidArg, Cause::InvalidPath, "the expression holds a NUL or a lone surrogate");
    if (result) return kOk;
    // An error found while the expression ran (an unbound variable, an unknown function) has no place.
    int line = 0;
    int column = 0;
    if (seen.offset >= 0) PositionOf(expr, seen.offset, line, column);
    if (seen.code == 0) return Fail(kSyntax, Cause::InvalidPath, "the expression cannot be evaluated", line, column);
    return Fail(kSyntax, Cause::InvalidPath, MessageOf(seen.code), line, column);
}

namespace {
// "*[local-name(.) = 'NAME']", the form of a child lookup by local name: answered by a scan of the
// children, which gives exactly what the evaluation would.
bool MatchLocalNameQuery(std::u16string_view expr, std::u16string_view& name) noexcept {
    static constexpr std::u16string_view head = u"*[local-name(.) = '";
    static constexpr std::u16string_view tail = u"']";
    if (expr.size() < head.size() + tail.size() || expr.substr(0, head.size()) != head ||
        expr.substr(expr.size() - tail.size()) != tail)
        return false;
    name = expr.substr(head.size(), expr.size() - head.size() - tail.size());
    return name.find(u'\'') == std::u16string_view::npos; // else the evaluation decides (it rejects it)
}

bool HasChildAxis(const xmlNode* n) noexcept { return n->type == XML_ELEMENT_NODE || IsDocumentNode(n); }

// Evaluates expr with n as context; result is null when it is not a node-set, which is noted as the cause.
Status Evaluate(xmlNodePtr n, std::u16string_view expr, xmlXPathObjectPtr& result) {
    const Status s = EvaluateExpression(n, expr, result);
    if (Failed(s) || result->type == XPATH_NODESET) return s;
    const char* kind = result->type == XPATH_NUMBER    ? "the expression gives a number, not a node-set"
                       : result->type == XPATH_STRING  ? "the expression gives a string, not a node-set"
                       : result->type == XPATH_BOOLEAN ? "the expression gives a boolean, not a node-set"
                                                       : "the expression gives no node-set";
    xmlXPathFreeObject(result);
    result = nullptr;
    return Fail(kRejected, Cause::InvalidPath, kind);
}

// Namespace nodes of a selection are copies libxml2 frees with the result: they are left out. So is what
// libxml2's child axis finds below a DOCTYPE or an entity reference as context (the DOCTYPE's
// declarations, comments and processing instructions), none of which is a node of the document.
bool Selectable(const xmlNode* n) noexcept {
    return n->type != XML_NAMESPACE_DECL && !(n->parent && IsDoctype(n->parent));
}
} // namespace

Status SelectChildByLocalName(Node* node, std::u16string_view name, Ref<Node>& out) {
    out.Reset();
    if (!node) return kInvalidArg;
    if (name.find(u'\'') != std::u16string_view::npos) return kSyntax;
    xmlNodePtr n = Raw(node);
    if (!HasChildAxis(n) || name.empty()) return kNoResult;
    // Most names start with an ASCII character: test that byte before comparing whole names.
    const unsigned first = name[0] < 0x80 ? name[0] : 0;
    for (xmlNodePtr c = n->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && (!first || c->name[0] == first) && EqualsUtf16(c->name, name)) {
            out = Share(c);
            return kOk;
        }
    return kNoResult;
}

Status SelectSingleNode(Node* node, std::u16string_view expr, Ref<Node>& out) {
    out.Reset();
    if (!node) return kInvalidArg;
    xmlNodePtr n = Raw(node);
    std::u16string_view name;
    if (MatchLocalNameQuery(expr, name)) return SelectChildByLocalName(node, name, out);
    xmlXPathObjectPtr result = nullptr;
    const Status s = Evaluate(n, expr, result);
    if (Failed(s)) return s;
    xmlNodeSetPtr set = result->nodesetval;
    for (int i = 0; set && i < set->nodeNr; ++i)
        if (Selectable(set->nodeTab[i])) {
            out = Share(set->nodeTab[i]);
            break;
        }
    xmlXPathFreeObject(result);
    return out ? kOk : kNoResult;
}

Status SelectNodes(Node* node, std::u16string_view expr, Ref<NodeList>& out) {
    out.Reset();
    if (!node) return kInvalidArg;
    xmlNodePtr n = Raw(node);
    auto list = MakeObject<NodeList>(n->doc);
    if (expr == u"child::*") {
        list->items.reserve(8);
        if (HasChildAxis(n))
            for (xmlNodePtr c = n->children; c; c = c->next)
                if (c->type == XML_ELEMENT_NODE) list->items.push_back(c);
        out = std::move(list);
        return kOk;
    }
    xmlXPathObjectPtr result = nullptr;
    const Status s = Evaluate(n, expr, result);
    if (Failed(s)) return s;
    try {
        xmlNodeSetPtr set = result->nodesetval;
        if (set) list->items.reserve(static_cast<std::size_t>(set->nodeNr));
        for (int i = 0; set && i < set->nodeNr; ++i)
            if (Selectable(set->nodeTab[i])) list->items.push_back(set->nodeTab[i]);
    } catch (...) {
        xmlXPathFreeObject(result);
        throw;
    }
    xmlXPathFreeObject(result);
    out = std::move(list);
    return kOk;
}

} // namespace Nimbrel::Engine
