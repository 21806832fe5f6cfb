// XPath for the engine: the "SelectionNamespaces" setting, the one evaluation every selection and value
// goes through, and rewrites of compiled expressions that keep their results and let them run at any
// document size (the selections and values themselves are in Dom.h).
#pragma once

#include "Object.h"

#include <libxml/xpath.h>

#include <locale.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Nimbrel::Engine {

// Parses the "SelectionNamespaces" text (xmlns:p='uri' declarations separated by white space) into
// prefix, URI pairs; false when it is not that.
bool ParseSelectionNamespaces(const std::string& text, std::vector<std::pair<std::string, std::string>>& out);
// False when a prefix could not be registered: the context must not be used then.
bool RegisterNamespaces(xmlXPathContextPtr ctx, const std::vector<std::pair<std::string, std::string>>& pairs);

// While it lives, this thread writes numbers in the C locale: libxml2 writes the string form of an XPath
// number with snprintf, which follows the program's locale ("0,5" once a program has set a German one).
class ClassicNumbers {
public:
    ClassicNumbers() noexcept;
    ~ClassicNumbers();
    ClassicNumbers(const ClassicNumbers&) = delete;
    ClassicNumbers& operator=(const ClassicNumbers&) = delete;

private:
    locale_t m_previous = nullptr;
};

// Evaluates expr with n as its context node (position and size 1), the document's selection namespaces
// and its variables. On failure result is null and the cause is noted: InvalidPath with libxml2's
// message, and for an expression that does not compile the line and column where the compiler stopped.
Status EvaluateExpression(xmlNodePtr n, std::u16string_view expr, xmlXPathObjectPtr& result);

// Turns each "descendant-or-self::node()/child::NAME[P]" step pair (what "//NAME[P]", "a//NAME[P]" and
// ".//NAME[P]" compile to) into "descendant::NAME[P]" when no predicate depends on the position or the
// size of its context. The result is the same node-set, but libxml2 no longer collects every node of
// the subtree first: that intermediate set stops at 10,000,000 nodes and makes such queries fail on
// large documents. libxml2 rewrites the pairs without predicates itself. Returns the number of steps
// rewritten (0 where the installed libxml2's compiled form is not the one this code knows).
int ShortenDescendantSteps(xmlXPathCompExprPtr comp) noexcept;

} // namespace Nimbrel::Engine
