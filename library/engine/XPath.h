// XPath for the engine: the "SelectionNamespaces" setting, and rewrites of compiled expressions that keep
// their results and let them run at any document size (the selections themselves are in Dom.h).
#pragma once

#include <libxml/xpath.h>

#include <string>
#include <utility>
#include <vector>

namespace Nimbrel::Engine {

// Parses the "SelectionNamespaces" text (xmlns:p='uri' declarations separated by white space) into
// prefix, URI pairs; false when it is not that.
bool ParseSelectionNamespaces(const std::string& text, std::vector<std::pair<std::string, std::string>>& out);
// False when a prefix could not be registered: the context must not be used then.
bool RegisterNamespaces(xmlXPathContextPtr ctx, const std::vector<std::pair<std::string, std::string>>& pairs);

// Turns each "descendant-or-self::node()/child::NAME[P]" step pair (what "//NAME[P]", "a//NAME[P]" and
// ".//NAME[P]" compile to) into "descendant::NAME[P]" when no predicate depends on the position or the
// size of its context. The result is the same node-set, but libxml2 no longer collects every node of
// the subtree first: that intermediate set stops at 10,000,000 nodes and makes such queries fail on
// large documents. libxml2 rewrites the pairs without predicates itself. Returns the number of steps
// rewritten (0 where the installed libxml2's compiled form is not the one this code knows).
int ShortenDescendantSteps(xmlXPathCompExprPtr comp) noexcept;

} // namespace Nimbrel::Engine
