// SelectNodes, SelectSingleNode and Evaluate with fuzzed expressions, registered namespaces and the variable
// $v, from the document and from an element, an attribute and a text node, then changes through the nodes
// found: the tree must stay a tree that saves and opens again.
//
// Input: one byte of change flags, then lines: every line but the last registers a selection namespace
// ("prefix uri", split at the first blank); the last line is the expression, and also the value of $v.
#include "FuzzSupport.h"

using namespace Nimbrel;
using namespace FuzzSupport;

namespace {

constexpr char16_t kDocument[] = uR"(<?xml version="1.0"?>
<!DOCTYPE r [<!ENTITY e "entity text"><!ATTLIST b id ID #IMPLIED>]>
<r xmlns="urn:default" xmlns:p="urn:p" xmlns:q="urn:q" a="1" p:a="2">
  <b id="b1" p:id="x"><c>one</c><c>two &e;</c><!-- note --><?pi data?></b>
  <p:b id="b2"><![CDATA[<cdata>]]><q:c q:n="3">three</q:c></p:b>
  <b xmlns="" id="b3">text<d/>tail</b>
  <e xml:lang="en" xml:space="preserve">  spaced  </e>
</r>)";

constexpr std::int32_t kMaxItems = 64;

void Use(CTarnNode& node, unsigned flags, CTarnNode& root) {
    node.GetName();
    node.GetValue();
    node.GetAttribute(u"id");
    node.GetChildren()->GetCount();
    if (flags & 1) node.SetValue(u"v");
    if (flags & 2) node.NewChild(u"n");
    if (flags & 4) node.SetAttribute(u"k", u"v", u"k", u"urn:k");
    if (flags & 8) node.Detach();
    if (flags & 16) root.AttachChild(node);
    if (flags & 32) node.AttachChild(root);
    if (flags & 64) node.RemoveChildren();
    if (flags & 128) node.GetValue(3);
}

// What the two selections and the evaluation promise about each other, and a use of every node found.
void Inspect(const CTarnNodesPtr& list, const CTarnNodePtr& single, CTarnNode& context, const std::u16string& expr,
             unsigned flags, CTarnNode& root) {
    const std::int32_t count = list->GetCount();
    Check(count >= -1, "a count is -1 or more");
    Check((count > 0) == !single->IsNull(), "SelectSingleNode finds a node exactly when SelectNodes finds some");
    Check((count == -1) == (list->GetLastError().error != TarnError::None), "a list-less list says why, a list not");
    bool truth = false;
    std::u16string text;
    double number = 0;
    const bool evaluated = context.Evaluate(expr, truth);
    Check(evaluated == (context.Evaluate(expr, text) != 0) && evaluated == (context.Evaluate(expr, number) != 0),
          "the three conversions of one expression succeed together");
    // Only selections leave namespace nodes out: an empty list may still be a node-set that is true.
    if (count >= 0) Check(evaluated && (truth || count == 0), "a node-set with nodes in it is true");
    Check(list->GetItem(count)->IsNull() && list->GetItem(-1)->IsNull(), "positions outside the list are null");
    std::vector<CTarnNodePtr> items;
    for (std::int32_t i = 0; i < count && i < kMaxItems; ++i) {
        items.push_back(list->GetItem(i));
        Check(!items.back()->IsNull(), "positions inside the list hold nodes");
    }
    if (!single->IsNull()) Check(single->GetName() == items.front()->GetName(), "the single node is the first one");
    for (CTarnNodePtr& item : items) Use(*item, flags, root);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const Scratch& scratch = Scratch::Get();
    const unsigned flags = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

    CTarn doc;
    Check(doc.LoadXml(kDocument), "the fixed document parses");
    for (std::size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
        const std::string_view line = rest.substr(0, end);
        const std::size_t blank = line.find(' ');
        doc.AddSelectionNamespace(Text(line.substr(0, blank)),
                                  blank == std::string_view::npos ? u"" : Text(line.substr(blank + 1)));
        rest.remove_prefix(end + 1);
    }
    const std::u16string expr = Text(rest);
    doc.SetSelectionVariable(u"v", expr);

    CTarnNode root(doc.GetRoot());
    CTarnNodePtr contexts[] = {doc.GetRoot(), root.GetChildren()->GetItem(0), root.SelectSingleNode(u"@a"),
                               root.SelectSingleNode(u"*[3]/text()[1]")};
    // The contexts are taken before any change, so that a change cannot hide one of them.
    const CTarnNodesPtr fromDocument = doc.SelectNodes(expr);
    Check(doc.GetLastError().error == fromDocument->GetLastError().error, "the document says what its list says");
    Inspect(fromDocument, doc.SelectSingleNode(expr), root, expr, 0, root);
    for (CTarnNodePtr& context : contexts) {
        Check(!context->IsNull(), "the fixed contexts exist");
        Inspect(context->SelectNodes(expr), context->SelectSingleNode(expr), *context, expr, flags, root);
    }

    if (doc.Save(scratch.Path("out.xml"))) {
        const std::u16string before = Summary(doc);
        CTarn again;
        Check(again.Open(scratch.Path("out.xml")), "what Save wrote after the changes opens again");
        Check(Summary(again) == before, "what Save wrote opens with the same content");
    }
    return 0;
}
