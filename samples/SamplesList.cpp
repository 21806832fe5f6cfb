// Samples 15, 16 and 18 to 23: node lists, binary data and namespaces.
#include "Namespaces.h"
#include "SampleSupport.h"
#include "Samples.h"

#include <nimbrel/TextForm.h>

#include <cstdint>
#include <vector>

namespace Samples {

using namespace Support;
using Nimbrel::CTarn;
using Nimbrel::CTarnNode;
using Nimbrel::CTarnNodes;
using Nimbrel::DWORD;

void Sample15() {
    //! [Sample15]
    CTarn tarn;
    if (!tarn.Open(AppFile(u"%sxml/15.xml"))) return;
    CTarnNodes nodes(tarn.GetRoot()->GetChildren());
    std::u16string message;
    // Every name brings its own line feed, so children a and b give "a\nb\n". An empty list still
    // shows a box, without text.
    for (std::int32_t i = 0; i < nodes.GetCount(); ++i) message += Format(u"%s\n", {nodes[i]->GetName()});
    Show(message, MB_OK);
    //! [Sample15]
}

void Sample16() {
    //! [Sample16]
    CTarn tarn;
    if (!tarn.Open(AppFile(u"%sxml/16.xml"))) return;
    CTarnNodes nodes(tarn.SelectNodes(u"//a"));
    std::u16string message;
    for (std::int32_t i = 0; i < nodes.GetCount(); ++i) message += Format(u"%s\n", {nodes[i]->GetAttribute(u"id")});
    Show(message, MB_OK);
    //! [Sample16]
}

void Sample18() {
    //! [Sample18]
    CTarn tarn;
    if (!tarn.Open(AppFile(u"%sxml/18.xml"))) return;
    tarn.GetRoot()->GetChild(u"a")->RemoveChildren();
    // The result goes to a second file, so 18.xml keeps its children and the sample can run again
    // with the same effect.
    SaveAndShow(tarn, u"%sxml/18_2.xml");
    //! [Sample18]
}

void Sample19() {
    //! [Sample19]
    CTarn tarn;
    if (!tarn.Open(AppFile(u"%sxml/19.xml"))) return;
    static constexpr std::uint8_t kBytes[] = {0xF9, 0x32, 0xEE, 0xC2, 0xA0, 0xFF, 0xFF, 0x01, 0x08};
    // sizeof equals the element count because each element is one byte. Nine bytes make three full
    // Base64 groups, twelve digits without padding; the first group F9 32 EE becomes "+TLu".
    const std::u16string text = tarn.Base64Encode(kBytes, static_cast<std::int32_t>(sizeof kBytes));
    tarn.GetRoot()->GetChild(u"a")->SetValue(text);
    SaveAndShow(tarn, u"%sxml/19_2.xml");
    //! [Sample19]
}

void Sample20() {
    //! [Sample20]
    CTarn tarn;
    if (!tarn.Open(AppFile(u"%sxml/20.xml"))) return;
    const std::u16string text = tarn.GetRoot()->GetChild(u"a")->GetValue();
    std::int32_t size = 0;
    // Two passes: with no buffer the call only has to report the size, then the second call fills
    // a buffer of that size. Starting size at 0 keeps the buffer empty if nothing is reported.
    tarn.Base64Decode(text, nullptr, size);
    // A negative size is taken as 0, because the cast to size_t would turn it into a huge length.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size > 0 ? size : 0));
    tarn.Base64Decode(text, buffer.data(), size);
    std::u16string message;
    // The buffer bounds the listing, whatever the second call left in size.
    for (std::size_t i = 0; i < buffer.size() && i < static_cast<std::size_t>(size > 0 ? size : 0); ++i)
        message += Nimbrel::TextForm::FromHexByte(buffer[i]) + u" ";
    Show(message, MB_OK);
    //! [Sample20]
}

std::u16string Sample21() {
    //! [Sample21]
    const std::u16string path = AppFile(u"%sxml/21.xml");
    DeleteFile(path);
    CTarn tarn;
    if (!tarn.Create(u"xmlRoot", u"ns", kNamespaceUriA)) return path;
    CTarnNode node(tarn.CreateNode(u"a", u"ns", kNamespaceUriA));
    // The new element becomes part of the document here; without this step the saved file would
    // hold the root alone.
    tarn.GetRoot()->AttachChild(node);
    tarn.Save(path);
    return path;
    //! [Sample21]
}

void Sample22() {
    //! [Sample22]
    CTarn tarn;
    if (!tarn.Open(AppFile(u"%sxml/22.xml"))) return;
    // In XPath a name without a prefix matches only elements in no namespace, so the document's
    // default namespace needs a prefix of the query's own. Both bindings must be in place before
    // the query runs.
    tarn.AddSelectionNamespace(u"def", kNamespaceUriA);
    tarn.AddSelectionNamespace(u"ns", kNamespaceUriB);
    CTarnNode node(tarn.SelectSingleNode(u"//def:xmlRoot/def:a/def:b[@ns:id=2]"));
    if (node.IsNull()) return;
    Show(node.GetAttribute(u"ns:id"), MB_OK);
    //! [Sample22]
}

std::u16string Sample23() {
    //! [Sample23]
    const std::u16string path = AppFile(u"%sxml/23.xml");
    DeleteFile(path);
    CTarn tarn;
    if (!tarn.Create(u"xmlRoot", u"", u"")) return path;
    CTarnNode node(tarn.GetRoot()->GetChild(u"a"));
    // An attribute needs a prefix to be in a namespace, since a default namespace does not apply
    // to attributes. The prefix and URI are therefore passed with each one.
    node.SetAttribute(u"int", 1, u"ns", kNamespaceUriA);
    node.SetAttribute(u"long", 2321321LL, u"ns", kNamespaceUriA);
    node.SetAttribute(u"float", 5.02f, u"ns", kNamespaceUriA);
    node.SetAttribute(u"double", 25.8529, u"ns", kNamespaceUriA);
    node.SetAttribute(u"DWORD", DWORD{1834557}, u"ns", kNamespaceUriA);
    node.SetAttribute(u"bool", true, u"ns", kNamespaceUriA);
    node.SetAttribute(u"int64", 100000000000000LL, u"ns", kNamespaceUriA);
    node.SetAttribute(u"string", u"hello", u"ns", kNamespaceUriA);
    tarn.Save(path);
    return path;
    //! [Sample23]
}

} // namespace Samples
