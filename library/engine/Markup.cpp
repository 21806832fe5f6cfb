// A node's markup as text: the save's writer, given one node instead of a document.
#include "Dom.h"

#include "Failure.h"
#include "Parse.h"
#include "Sax.h"
#include "Stream.h"
#include "Syntax.h"
#include "Tree.h"
#include "Utf.h"

namespace Nimbrel::Engine {

Status GetXml(Node* node, std::u16string& out) {
    out.clear();
    if (!node) return kInvalidArg;
    xmlNodePtr n = Raw(node);
    if (IsDocumentNode(n)) {
        Ref<Document> owner;
        const Status s = GetOwnerDocument(node, owner);
        return Failed(s) ? s : owner->GetXml(out);
    }
    Ref<Writer> writer = MakeObject<Writer>();
    Ref<Reader> reader = MakeObject<Reader>();
    Ref<Stream> stream = MakeObject<Stream>();
    writer->PutOmitXMLDeclaration(true);
    writer->PutFragment(true);
    // The declaration is no processing instruction to the writer: it is written as Save writes it.
    if (IsDeclarationPi(n)) {
        const std::string_view data = n->content ? reinterpret_cast<const char*>(n->content) : "";
        std::string_view encoding;
        if (!IsXmlDeclaration(data, encoding)) return FailRefusal(kBadDeclaration);
        writer->PutDeclaration(data);
    }
    writer->PutOutput(stream.Get());
    reader->PutWriter(writer.Get());
    QuietErrors quiet;
    const Status s = reader->ParseNode(node);
    if (Failed(s)) return s;
    if (quiet.OutOfMemory()) return FailOutOfMemory();
    AppendUtf16(stream->Data(), static_cast<std::size_t>(stream->Position()), out);
    return kOk;
}

} // namespace Nimbrel::Engine
