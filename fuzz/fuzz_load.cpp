// Parses fuzzed bytes (LoadXml of UTF-8 or of raw UTF-16 units, or Open of a file holding them, which LoadBytes
// of the same bytes must match), walks the tree through the library's own calls, makes a few changes and
// saves: what Save writes must open again with the same content, and what GetXml gives must read back so.
//
// Input: one mode byte ('0' LoadXml of UTF-8, '1' LoadXml of raw UTF-16 units, '2' Open of the bytes as a
// file; other bytes by their value modulo 3), then the document.
#include "FuzzSupport.h"

using namespace Nimbrel;
using namespace FuzzSupport;

namespace {

constexpr std::size_t kMaxElements = 4000;

// Reads every element, attribute, text, comment and processing instruction, and checks what the calls
// promise about each other. Returns the number of elements seen, or 0 when the walk was cut short.
std::size_t Walk(CTarn& doc) {
    std::vector<CTarnNodePtr> stack{doc.GetRoot()};
    std::size_t visited = 0;
    while (!stack.empty()) {
        if (++visited > kMaxElements) return 0;
        CTarnNodePtr node = stack.back();
        stack.pop_back();
        Check(!node->IsNull(), "the root and every child are nodes");
        Check(!node->GetName().empty(), "an element has a name");
        node->GetValue();

        CTarnNodes attributes(node->SelectNodes(u"@*"));
        Check(attributes.GetCount() >= 0, "@* gives a list");
        for (std::int32_t i = 0; i < attributes.GetCount(); ++i) {
            CTarnNodePtr attribute = attributes[i];
            Check(node->GetAttribute(attribute->GetName()) == attribute->GetValue(),
                  "GetAttribute reads the value of the attribute of that name");
        }
        CTarnNodes content(node->SelectNodes(u"node()"));
        for (std::int32_t i = 0; i < content.GetCount() && i < 256; ++i) {
            CTarnNodePtr item = content[i];
            item->GetName();
            item->GetValue();
            item->GetChildren()->GetCount();
        }

        CTarnNodes children(node->GetChildren());
        const std::int32_t count = children.GetCount();
        Check(count >= 0, "an element has a list of children");
        Check(children[count]->IsNull() && children[-1]->IsNull(), "positions outside the list are null");
        for (std::int32_t i = count - 1; i >= 0; --i) {
            CTarnNodePtr child = children[i];
            Check(!child->IsNull(), "positions inside the list hold nodes");
            Check(!node->GetChild(LocalName(child->GetName()), 0)->IsNull(), "GetChild finds a child by local name");
            stack.push_back(child);
        }
    }
    return visited;
}

// A few changes chosen by the input; every one must leave a document that saves and opens again.
void Change(CTarn& doc, unsigned flags) {
    CTarnNode root(doc.GetRoot());
    CTarnNodes children(root.GetChildren());
    const std::int32_t count = children.GetCount();
    if (flags & 1) root.NewChild(u"added")->SetValue(u"a&b<c>\"d'\te\r\n");
    if (flags & 2) root.SetAttribute(u"fz", 12345, u"fzp", u"urn:fuzz");
    if ((flags & 4) && count > 0) {
        CTarnNode first(children[0]);
        root.AttachChild(first.Detach());
    }
    if ((flags & 8) && count > 1) CTarnNode(children[count - 1]).RemoveChildren();
    if ((flags & 16) && count > 0) {
        // Appending an ancestor must be refused: the tree stays a tree.
        CTarnNode child(children[0]);
        child.AttachChild(root);
    }
    if (flags & 32) root.GetChild(u"typed")->GetValue(7);
    if ((flags & 64) && count > 0) CTarnNode(children[0]).SetAttribute(u"a", u"x", u"", u"urn:other");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const Scratch& scratch = Scratch::Get();
    scratch.Clean();
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    CTarn doc;
    BOOL loaded = 0;
    switch (data[0] % 3) {
    case 0:
        loaded = doc.LoadXml(Text(bytes));
        break;
    case 1:
        loaded = doc.LoadXml(Units(bytes));
        break;
    default: {
        WriteFile(scratch.File("in.xml"), bytes);
        loaded = doc.Open(scratch.Path("in.xml"));
        // The same bytes from memory go through the same reader.
        CTarn memory;
        Check(memory.LoadBytes(bytes.data(), bytes.size()) == loaded, "LoadBytes reads what Open reads");
        const TarnDiagnostic& a = doc.GetLastError();
        const TarnDiagnostic& b = memory.GetLastError();
        Check(a.error == b.error && a.line == b.line && a.column == b.column && a.message == b.message,
              "LoadBytes fails where and as Open fails");
        Check(!loaded || Summary(memory) == Summary(doc), "LoadBytes reads the content Open reads");
        break;
    }
    }
    if (!loaded) {
        // Nothing to rely on, but every call stays harmless.
        doc.GetRoot()->GetChild(u"a")->GetValue(1);
        doc.SelectNodes(u"//*")->GetCount();
        doc.Save(scratch.Path("failed.xml"));
        return 0;
    }

    const std::size_t elements = Walk(doc);
    if (elements > 0)
        Check(doc.SelectNodes(u"//*")->GetCount() == static_cast<std::int32_t>(elements),
              "//* selects every element the walk saw");

    Change(doc, bytes.empty() ? 0u : static_cast<unsigned char>(bytes.back()));
    const std::u16string before = Summary(doc);
    if (doc.Save(scratch.Path("out.xml"))) {
        CTarn again;
        Check(again.Open(scratch.Path("out.xml")), "what Save wrote opens again");
        Check(Summary(again) == before, "what Save wrote opens with the same content");
        Check(!doc.GetXml().empty(), "what Save writes GetXml gives");
    }
    const std::u16string xml = doc.GetXml();
    if (!xml.empty()) {
        CTarn again;
        Check(again.LoadXml(xml), "what GetXml gives reads back");
        Check(Summary(again) == before, "what GetXml gives reads back with the same content");
        Check(again.GetXml() == xml, "what GetXml gives reads back with the same markup");
    }
    return 0;
}
