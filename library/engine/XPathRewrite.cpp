#include "XPath.h"

#include <libxml/xmlversion.h>
#include <libxml/xpathInternals.h>

#include <cstring>

namespace Nimbrel::Engine {

namespace {

// libxml2's compiled form is private to xpath.c. These mirror the parts read and changed here; the
// layout has been stable for years, and KnownLayout checks it on the library actually loaded before
// anything is changed.
enum Op {
    kAnd = 1,
    kOr,
    kEqual,
    kCmp,
    kPlus,
    kMult,
    kUnion,
    kRoot,
    kNode,
    kCollect,
    kValue,
    kVariable,
    kFunction,
    kArg,
    kPredicate,
    kFilter,
    kSort
};
enum Axis { kAxisAttribute = 3, kAxisChild = 4, kAxisDescendant = 5, kAxisDescendantOrSelf = 6 };
enum Test { kTestType = 1, kTestName = 5 };
constexpr int kTypeNode = 0;

struct StepOp {
    int op;
    int ch1, ch2; // operand steps, -1 for none
    int value;    // COLLECT: the axis; VALUE: the object's type; FUNCTION: the number of arguments
    int value2;   // COLLECT: the node test
    int value3;   // COLLECT: the node type
    void* value4; // COLLECT: the prefix; VALUE: the object; FUNCTION, VARIABLE: the name
    void* value5; // COLLECT: the name; FUNCTION, VARIABLE: the prefix
    void* cache;
    void* cacheURI;
};
struct CompExpr {
    int nbStep;
    int maxStep;
    StepOp* steps;
    int last;
};

const CompExpr* Steps(const xmlXPathCompExpr* comp) noexcept { return reinterpret_cast<const CompExpr*>(comp); }

// The step at i, when it is one of the steps before 'before' (operands always come before the step
// that uses them, so walking to smaller indexes always ends).
const StepOp* At(const CompExpr* c, int i, int before) noexcept {
    return i >= 0 && i < before && i < c->nbStep ? &c->steps[i] : nullptr;
}

bool Named(const void* text, const char* name) noexcept {
    return text && std::strcmp(static_cast<const char*>(text), name) == 0;
}

// Expressions nested deeper than this are not examined: they are left as they are.
constexpr int kMaxDepth = 200;

// Whether evaluating the step at i may call position() or last(). Any call anywhere below counts,
// also one that belongs to a nested step's own predicate: that only leaves more expressions unchanged.
bool MayReadPosition(const CompExpr* c, int i, int depth) noexcept {
    if (i < 0) return false;
    const StepOp* s = At(c, i, c->nbStep);
    if (!s || depth > kMaxDepth) return true;
    // An extension function (one with a prefix) is handed the whole context.
    if (s->op == kFunction && (s->value5 || Named(s->value4, "position") || Named(s->value4, "last"))) return true;
    if (s->op == kValue) return false; // its ch1 is no operand
    if ((s->ch1 >= i) || (s->ch2 >= i)) return true;
    return MayReadPosition(c, s->ch1, depth + 1) || MayReadPosition(c, s->ch2, depth + 1);
}

// Whether the step at i may give a number: a predicate whose value is a number compares it with the
// context position. Only what is known not to be one (booleans, strings, node-sets) says false.
bool MayBeNumber(const CompExpr* c, int i, int depth) noexcept {
    const StepOp* s = At(c, i, c->nbStep);
    if (!s || depth > kMaxDepth) return true;
    switch (s->op) {
    case kAnd:
    case kOr:
    case kEqual:
    case kCmp:
    case kUnion:
    case kRoot:
    case kNode:
    case kCollect:
        return false;
    case kSort:
    case kFilter: // both give their first operand's value (a node-set, or an error)
        return s->ch1 >= i || MayBeNumber(c, s->ch1, depth + 1);
    case kValue:
        return !s->value4 || static_cast<const xmlXPathObject*>(s->value4)->type == XPATH_NUMBER;
    case kFunction: {
        // The core functions whose value is never a number; the context holds no others of these names.
        static constexpr const char* kNotNumbers[] = {"boolean",
                                                      "not",
                                                      "true",
                                                      "false",
                                                      "lang",
                                                      "string",
                                                      "concat",
                                                      "contains",
                                                      "starts-with",
                                                      "substring",
                                                      "substring-before",
                                                      "substring-after",
                                                      "normalize-space",
                                                      "translate",
                                                      "local-name",
                                                      "namespace-uri",
                                                      "name",
                                                      "id"};
        if (s->value5) return true;
        for (const char* name : kNotNumbers)
            if (Named(s->value4, name)) return false;
        return true;
    }
    default: // arithmetic, variables, anything else
        return true;
    }
}

// Whether every predicate of the chain ending at i (a step before 'before') is free of the context
// position and size.
bool PositionFree(const CompExpr* c, int i, int before) noexcept {
    for (int depth = 0; i != -1; ++depth) {
        const StepOp* p = At(c, i, before);
        if (!p || p->op != kPredicate || depth > kMaxDepth) return false;
        if (p->ch2 >= i || MayBeNumber(c, p->ch2, 0) || MayReadPosition(c, p->ch2, 0)) return false;
        before = i;
        i = p->ch1;
    }
    return true;
}

bool IsDescendantOrSelfNode(const StepOp* s) noexcept {
    return s && s->op == kCollect && s->value == kAxisDescendantOrSelf && s->ch2 == -1 && s->value2 == kTestType &&
           s->value3 == kTypeNode;
}

// Compiles a probe and checks that it has the steps this code expects where it expects them.
bool LayoutMatches() noexcept {
    xmlXPathCompExprPtr probe = xmlXPathCompile(reinterpret_cast<const xmlChar*>("//x[@y = 's'][not(1)]"));
    if (!probe) return false;
    const CompExpr* c = Steps(probe);
    bool ok = false;
    const StepOp* top = c->nbStep > 0 && c->last >= 0 ? At(c, c->last, c->nbStep) : nullptr;
    if (top && top->op == kSort) {
        const StepOp* x = At(c, top->ch1, c->last);
        const StepOp* dos = x ? At(c, x->ch1, top->ch1) : nullptr;
        const StepOp* outer = x ? At(c, x->ch2, top->ch1) : nullptr;             // [not(1)]
        const StepOp* inner = outer ? At(c, outer->ch1, x->ch2) : nullptr;       // [@y = 's']
        const StepOp* call = outer ? At(c, outer->ch2, x->ch2) : nullptr;        // not(1)
        const StepOp* equal = inner ? At(c, inner->ch2, outer->ch1) : nullptr;   // @y = 's'
        const StepOp* attr = equal ? At(c, equal->ch1, inner->ch2) : nullptr;    // @y
        const StepOp* literal = equal ? At(c, equal->ch2, inner->ch2) : nullptr; // 's'
        const StepOp* root = dos ? At(c, dos->ch1, x->ch1) : nullptr;
        ok = x && x->op == kCollect && x->value == kAxisChild && x->value2 == kTestName && !x->value4 &&
             Named(x->value5, "x") && IsDescendantOrSelfNode(dos) && root && root->op == kRoot && outer &&
             outer->op == kPredicate && inner && inner->op == kPredicate && inner->ch1 == -1 && call &&
             call->op == kFunction && call->value == 1 && Named(call->value4, "not") && !call->value5 && equal &&
             equal->op == kEqual && attr && attr->op == kCollect && attr->value == kAxisAttribute &&
             Named(attr->value5, "y") && literal && literal->op == kValue && literal->value == XPATH_STRING &&
             literal->value4 && static_cast<const xmlXPathObject*>(literal->value4)->type == XPATH_STRING;
    }
    xmlXPathFreeCompExpr(probe);
    return ok;
}

bool KnownLayout() noexcept {
    static const bool known = LayoutMatches();
    return known;
}

} // namespace

int ShortenDescendantSteps(xmlXPathCompExprPtr comp) noexcept {
    if (!comp || !KnownLayout()) return 0;
    CompExpr* c = reinterpret_cast<CompExpr*>(comp);
    int rewritten = 0;
    for (int i = 0; i < c->nbStep; ++i) {
        StepOp& s = c->steps[i];
        if (s.op != kCollect || (s.value != kAxisChild && s.value != kAxisDescendant)) continue;
        const StepOp* before = At(c, s.ch1, i);
        if (!IsDescendantOrSelfNode(before) || !PositionFree(c, s.ch2, i)) continue;
        s.ch1 = before->ch1;
        s.value = kAxisDescendant;
        ++rewritten;
    }
    return rewritten;
}

} // namespace Nimbrel::Engine
