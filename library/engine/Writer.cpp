// The writer: SAX events written as XML text in a chosen encoding.
#include "Sax.h"

#include "Failure.h"
#include "Syntax.h"

#include "OutputEncoder.h"

namespace Nimbrel::Engine {

// UTF-8 is libxml2's own encoding, both ways: nothing to look up.
Writer::Writer() : m_encoder(std::make_unique<OutputEncoder>(Kind::Utf8, nullptr)) {}

Writer::~Writer() = default;

Status Writer::PutOmitXMLDeclaration(bool value) noexcept {
    m_omitDeclaration = value;
    return kOk;
}

Status Writer::PutStandalone(bool value) noexcept {
    m_standalone = value;
    return kOk;
}

Status Writer::PutIndent(bool value) noexcept {
    m_indent = value;
    return kOk;
}

Status Writer::PutEncoding(std::u16string_view name) {
    std::string utf8;
    if (!ToUtf8(name, utf8)) return Engine::Fail(kUnknownEncoding, Cause::Encoding, "the encoding name is not text");
    return PutEncoding(std::string_view(utf8));
}

Status Writer::PutEncoding(std::string_view name) {
    if (m_started) return kRejected; // what is buffered is already encoded
    std::unique_ptr<OutputEncoder> encoder = MakeEncoder(name);
    if (!encoder) return Engine::FailRefusal(kUnknownEncoding);
    m_encoder = std::move(encoder);
    m_encodingName.assign(name);
    return kOk;
}

Status Writer::PutDeclaration(std::optional<std::string_view> pseudoAttributes) {
    if (m_started) return kRejected;
    m_declaration = pseudoAttributes ? std::optional<std::string>(*pseudoAttributes) : std::nullopt;
    return kOk;
}

void Writer::PutFragment(bool value) noexcept { m_fragment = value; }

Status Writer::PutLineEnds(bool value) noexcept {
    m_lineEnds = value;
    return kOk;
}

Status Writer::PutOutput(Stream* stream) noexcept {
    if (!stream) return kInvalidArg;
    m_output = Ref<Stream>::Share(stream);
    return kOk;
}

Status Writer::Fail(Status status) noexcept {
    if (status == kOutOfMemory) Engine::Fail(status, Cause::OutOfMemory, "memory ran out");
    if (status == kUnwritable)
        Engine::Fail(status, Cause::NotRepresentable,
                     "markup that would not read back: \"--\" in a comment, \"?>\" in a processing instruction, "
                     "a control character, or a declaration without its default");
    Engine::FailRefusal(status);
    m_status = status;
    return status;
}

bool Writer::Put(std::string_view utf8, Mode mode) {
    const Status s = m_encoder->Put(utf8, mode);
    if (!Failed(s)) return true;
    m_status = Engine::FailRefusal(s);
    return false;
}

void Writer::PutAscii(std::string_view ascii) { m_encoder->PutAscii(ascii); }

bool Writer::PutWrapped(std::string_view before, std::string_view markup, std::string_view after) {
    PutAscii(before);
    if (!Put(markup, Mode::Markup)) return false;
    PutAscii(after);
    return true;
}

Status Writer::Flush() {
    if (m_encoder->Failed()) return Fail(kRejected);
    if (m_encoder->Pending() < kFlushAt) return kOk;
    const Status s = m_encoder->Flush(*m_output, false);
    return Failed(s) ? Fail(s) : kOk;
}

void Writer::CloseStartTag() {
    if (!m_startOpen) return;
    PutAscii(">");
    m_startOpen = false;
}

void Writer::BeginItem() {
    CloseStartTag();
    if (!m_indent && !m_lineEnds) return;
    if (m_depth == 0) {
        if (m_anyOutput) PutAscii("\n");
        return;
    }
    // Inside an element that holds character data every added space would become part of its text,
    // and so it would where xml:space asks to keep white space.
    if (!m_indent || (m_mixedDepth != 0 && m_depth >= m_mixedDepth) || m_preserve.back()) return;
    static constexpr std::string_view kTabs = "\n\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
    int tabs = m_depth;
    PutAscii(kTabs.substr(0, static_cast<std::size_t>(std::min(tabs, 16)) + 1));
    for (tabs -= 16; tabs > 0; tabs -= 16) PutAscii(kTabs.substr(1, static_cast<std::size_t>(std::min(tabs, 16))));
}

void Writer::BeginDeclaration() {
    if (!m_subsetOpen) {
        PutAscii(" [");
        m_subsetOpen = true;
    }
    if (m_indent)
        PutAscii("\n\t");
    else if (m_lineEnds)
        PutAscii("\n");
}

bool Writer::PutQuoted(std::string_view utf8, Mode mode) {
    const bool hasDouble = utf8.find('"') != std::string_view::npos;
    if (mode == Mode::Attribute || !hasDouble) {
        PutAscii("\"");
        if (!Put(utf8, mode)) return false;
        PutAscii("\"");
        return true;
    }
    if (utf8.find('\'') != std::string_view::npos) {
        m_status = Engine::Fail(kUnwritable, Cause::NotRepresentable, "a literal holds both quotes");
        return false;
    }
    PutAscii("'");
    if (!Put(utf8, mode)) return false;
    PutAscii("'");
    return true;
}

bool Writer::PutExternalId(ExternalId id) {
    const auto& [publicId, systemId] = id;
    if (publicId) {
        PutAscii(" PUBLIC ");
        if (!PutQuoted(*publicId, Mode::Markup)) return false;
        if (systemId) {
            PutAscii(" ");
            if (!PutQuoted(*systemId, Mode::Markup)) return false;
        }
    } else if (systemId) {
        PutAscii(" SYSTEM ");
        if (!PutQuoted(*systemId, Mode::Markup)) return false;
    }
    return true;
}

bool Writer::PutAttribute(const Attribute& a) {
    if (!a.prefix.empty()) {
        if (!Put(a.prefix, Mode::Markup)) return false;
        PutAscii(":");
    }
    if (!Put(a.localName, Mode::Markup)) return false;
    PutAscii("=\"");
    std::string_view value = a.value;
    for (std::size_t mark; a.references && (mark = value.find(kReferenceMark)) != std::string_view::npos;) {
        const std::size_t end = value.find(';', mark);
        if (end == std::string_view::npos) break;
        if (!Put(value.substr(0, mark), Mode::Attribute)) return false;
        PutAscii("&");
        if (!Put(value.substr(mark + kReferenceMark.size(), end - mark - kReferenceMark.size()), Mode::Markup))
            return false;
        PutAscii(";");
        value.remove_prefix(end + 1);
    }
    if (!Put(value, Mode::Attribute)) return false;
    PutAscii("\"");
    return true;
}

Status Writer::StartDocument() {
    if (!m_output) return Fail(kRejected);
    m_status = kOk;
    m_started = true;
    m_anyOutput = false;
    m_startOpen = false;
    m_hadChildMarkup = false;
    m_inCData = false;
    m_inDtd = false;
    m_subsetOpen = false;
    m_depth = 0;
    m_mixedDepth = 0;
    m_nextHoldsText = false;
    m_entityDepth = 0;
    m_preserve.clear();
    m_pendingPrefixes.clear();
    m_encoder->Begin();
    if (m_declaration) {
        PutAscii("<?xml");
        if (!m_declaration->empty()) PutAscii(" ");
        if (!Put(*m_declaration, Mode::Markup)) return m_status;
        PutAscii("?>");
        m_anyOutput = true;
    } else if (!m_omitDeclaration) {
        PutAscii(m_version11 ? "<?xml version=\"1.1\" encoding=\"" : "<?xml version=\"1.0\" encoding=\"");
        if (!Put(m_encodingName, Mode::Markup)) return m_status;
        PutAscii(m_standalone ? "\" standalone=\"yes\"?>" : "\" standalone=\"no\"?>");
        m_anyOutput = true;
    }
    return Flush();
}

Status Writer::EndDocument() {
    if (Failed(m_status)) return m_status;
    if (!m_started || m_depth != 0 || m_inDtd) return Fail(kRejected);
    if ((m_indent || m_lineEnds) && m_anyOutput) PutAscii("\n");
    m_started = false;
    if (m_encoder->Failed()) return Fail(kRejected);
    const Status s = m_encoder->Flush(*m_output, true);
    return Failed(s) ? Fail(s) : kOk;
}

Status Writer::StartPrefixMapping(std::string_view prefix, std::string_view uri) {
    if (Failed(m_status)) return m_status;
    if (m_entityDepth > 0) return kOk;
    m_pendingPrefixes.emplace_back(prefix, uri);
    return kOk;
}

Status Writer::EndPrefixMapping(std::string_view) { return Failed(m_status) ? m_status : kOk; }

Status Writer::StartElement(std::string_view, std::string_view prefix, std::string_view localName,
                            std::span<const Attribute> attributes) {
    if (Failed(m_status)) return m_status;
    if (!m_started || m_inDtd) return Fail(kRejected);
    if (m_entityDepth > 0) return kOk; // an entity's content: its reference stands for it
    BeginItem();
    PutAscii("<");
    if (!prefix.empty()) {
        if (!Put(prefix, Mode::Markup)) return m_status;
        PutAscii(":");
    }
    if (!Put(localName, Mode::Markup)) return m_status;
    for (const auto& [p, uri] : m_pendingPrefixes) {
        PutAscii(p.empty() ? " xmlns" : " xmlns:");
        if (!Put(p, Mode::Markup)) return m_status;
        PutAscii("=\"");
        if (!Put(uri, Mode::Attribute)) return m_status;
        PutAscii("\"");
    }
    m_pendingPrefixes.clear();
    bool preserve = m_depth > 0 && m_preserve.back();
    for (const Attribute& a : attributes) {
        if (a.prefix == "xml" && a.localName == "space") {
            if (a.value == "preserve") preserve = true;
            if (a.value == "default") preserve = false;
        }
        PutAscii(" ");
        if (!PutAttribute(a)) return m_status;
    }
    m_startOpen = true;
    m_anyOutput = true;
    m_hadChildMarkup = false;
    ++m_depth;
    m_preserve.push_back(preserve);
    if (m_nextHoldsText && m_mixedDepth == 0) m_mixedDepth = m_depth;
    m_nextHoldsText = false;
    return Flush();
}

Status Writer::EndElement(std::string_view, std::string_view prefix, std::string_view localName) {
    if (Failed(m_status)) return m_status;
    if (m_entityDepth > 0) return kOk;
    if (m_depth == 0 || m_inCData) return Fail(kRejected);
    if (m_startOpen) {
        PutAscii("/>");
        m_startOpen = false;
    } else {
        const bool mixed = (m_mixedDepth != 0 && m_depth >= m_mixedDepth) || m_preserve.back();
        if (m_indent && m_hadChildMarkup && !mixed) {
            --m_depth;
            BeginItem();
            ++m_depth;
        }
        PutAscii("</");
        if (!prefix.empty()) {
            if (!Put(prefix, Mode::Markup)) return m_status;
            PutAscii(":");
        }
        if (!Put(localName, Mode::Markup)) return m_status;
        PutAscii(">");
    }
    if (m_mixedDepth == m_depth) m_mixedDepth = 0;
    --m_depth;
    m_preserve.pop_back();
    m_hadChildMarkup = true;
    return Flush();
}

Status Writer::Characters(std::string_view text) {
    if (Failed(m_status)) return m_status;
    if (!m_started || m_inDtd) return Fail(kRejected);
    if (text.empty() || m_entityDepth > 0) return kOk;
    CloseStartTag();
    if (m_inCData) {
        // "]]>" would end the section early, also when it is split between two calls: the section is
        // closed after the "]]" and a new one opened before the ">" (the parse joins them again).
        std::size_t from = 0;
        for (std::size_t i = text.find('>'); i != std::string_view::npos; i = text.find('>', i + 1)) {
            const bool ends = i >= 2   ? text.compare(i - 2, 2, "]]") == 0
                              : i == 1 ? text[0] == ']' && !m_cdataTail.empty() && m_cdataTail.back() == ']'
                                       : m_cdataTail == "]]";
            if (!ends) continue;
            if (!Put(text.substr(from, i - from), Mode::CData)) return m_status;
            m_encoder->SplitCData();
            from = i;
        }
        if (!Put(text.substr(from), Mode::CData)) return m_status;
        m_cdataTail.append(text.substr(text.size() - std::min<std::size_t>(text.size(), 2)));
        if (m_cdataTail.size() > 2) m_cdataTail.erase(0, m_cdataTail.size() - 2);
    } else if (!Put(text, Mode::Text)) {
        return m_status;
    }
    if (m_depth > 0 && m_mixedDepth == 0) m_mixedDepth = m_depth;
    m_anyOutput = true;
    return Flush();
}

Status Writer::IgnorableWhitespace(std::string_view text) { return Characters(text); }

// A comment or processing instruction, in content or in the internal subset: its own line there, then
// what markup writes; false from it leaves the writer failed. Inside an entity's content it is skipped.
template <class Markup> Status Writer::PutLeaf(bool writable, Markup&& markup) {
    if (Failed(m_status)) return m_status;
    if (!m_started) return Fail(kRejected);
    if (m_entityDepth > 0) return kOk;
    if (!writable) return Fail(kUnwritable);
    if (m_inDtd)
        BeginDeclaration();
    else
        BeginItem();
    if (!markup()) return m_status;
    m_anyOutput = true;
    if (!m_inDtd) m_hadChildMarkup = true;
    return Flush();
}

Status Writer::ProcessingInstruction(std::string_view target, std::string_view data) {
    // A second declaration, or data that ends the instruction early, would not read back.
    const bool writable = Upper(target) != "XML" && data.find("?>") == std::string_view::npos;
    return PutLeaf(writable, [&] {
        PutAscii("<?");
        if (!Put(target, Mode::Markup)) return false;
        if (!data.empty()) {
            PutAscii(" ");
            if (!Put(data, Mode::Markup)) return false;
        }
        PutAscii("?>");
        return true;
    });
}

Status Writer::StartDTD(std::string_view name, ExternalId id) {
    if (Failed(m_status)) return m_status;
    if (!m_started || m_depth != 0 || m_inDtd) return Fail(kRejected);
    BeginItem();
    PutAscii("<!DOCTYPE ");
    if (!Put(name, Mode::Markup) || !PutExternalId(id)) return m_status;
    m_inDtd = true;
    m_subsetOpen = false;
    m_anyOutput = true;
    return Flush();
}

Status Writer::EndDTD() {
    if (Failed(m_status)) return m_status;
    if (!m_inDtd) return Fail(kRejected);
    if (m_subsetOpen)
        PutAscii(m_indent || m_lineEnds ? "\n]>" : "]>");
    else
        PutAscii(">");
    m_inDtd = false;
    m_subsetOpen = false;
    return Flush();
}

// In content, an entity is written as its reference and what it holds is not written again; in the
// internal subset, so is a parameter entity ("%name").
Status Writer::StartEntity(std::string_view name) {
    if (Failed(m_status)) return m_status;
    if (m_inDtd && name.size() > 1 && name[0] == '%') {
        if (m_entityDepth++ > 0) return kOk;
        BeginDeclaration();
        if (!PutWrapped("%", name.substr(1), ";")) return m_status;
        return Flush();
    }
    if (!m_started || m_inDtd || (m_depth == 0 && !m_fragment) || m_inCData) return kOk;
    if (m_entityDepth++ > 0) return kOk;
    CloseStartTag();
    if (!PutWrapped("&", name, ";")) return m_status;
    if (m_mixedDepth == 0) m_mixedDepth = m_depth;
    m_anyOutput = true;
    return Flush();
}

Status Writer::EndEntity(std::string_view) {
    if (Failed(m_status)) return m_status;
    if (m_entityDepth > 0) --m_entityDepth;
    return kOk;
}

Status Writer::StartCDATA() {
    if (Failed(m_status)) return m_status;
    if (m_entityDepth > 0) return kOk;
    if (!m_started || (m_depth == 0 && !m_fragment) || m_inCData) return Fail(kRejected);
    CloseStartTag();
    m_encoder->OpenCData();
    m_inCData = true;
    m_cdataTail.clear();
    if (m_mixedDepth == 0) m_mixedDepth = m_depth;
    return kOk;
}

Status Writer::EndCDATA() {
    if (Failed(m_status)) return m_status;
    if (m_entityDepth > 0) return kOk;
    if (!m_inCData) return Fail(kRejected);
    m_encoder->CloseCData();
    m_inCData = false;
    return Flush();
}

Status Writer::Comment(std::string_view text) {
    return PutLeaf(CommentReadsBack(text), [&] { return PutWrapped("<!--", text, "-->"); });
}

// A declaration of the internal subset: open, what markup writes, ">"; false from markup leaves the writer
// failed.
template <class Markup> Status Writer::PutMarkupDeclaration(std::string_view open, Markup&& markup) {
    if (Failed(m_status)) return m_status;
    if (!m_inDtd) return Fail(kRejected);
    BeginDeclaration();
    PutAscii(open);
    if (!markup()) return m_status;
    PutAscii(">");
    return Flush();
}

// An entity's name in its declaration; a parameter entity's ("%name") as "% name".
bool Writer::PutEntityName(std::string_view name) {
    if (!name.empty() && name[0] == '%') {
        PutAscii("% ");
        name.remove_prefix(1);
    }
    return Put(name, Mode::Markup);
}

Status Writer::NotationDecl(std::string_view name, ExternalId id) {
    return PutMarkupDeclaration("<!NOTATION ", [&] { return Put(name, Mode::Markup) && PutExternalId(id); });
}

Status Writer::UnparsedEntityDecl(std::string_view name, ExternalId id, std::string_view notation) {
    return PutMarkupDeclaration("<!ENTITY ", [&] {
        return Put(name, Mode::Markup) && PutExternalId(id) && PutWrapped(" NDATA ", notation, "");
    });
}

Status Writer::ElementDecl(std::string_view name, std::string_view model) {
    return PutMarkupDeclaration("<!ELEMENT ", [&] { return Put(name, Mode::Markup) && PutWrapped(" ", model, ""); });
}

Status Writer::AttributeDecl(std::string_view element, std::string_view attribute, std::string_view type,
                             std::string_view valueDefault, std::optional<std::string_view> value) {
    return PutMarkupDeclaration("<!ATTLIST ", [&] {
        if (!Put(element, Mode::Markup) || !PutWrapped(" ", attribute, " ") || !Put(type, Mode::Markup)) return false;
        if (!valueDefault.empty() && !PutWrapped(" ", valueDefault, "")) return false;
        if (value) {
            PutAscii(" ");
            return PutQuoted(*value, Mode::Attribute);
        }
        if (valueDefault.empty() || valueDefault == "#FIXED") {
            Fail(kUnwritable); // a declaration without its default would not read back
            return false;
        }
        return true;
    });
}

Status Writer::InternalEntityDecl(std::string_view name, std::string_view value) {
    return PutMarkupDeclaration("<!ENTITY ", [&] {
        if (!PutEntityName(name)) return false;
        PutAscii(" ");
        return PutQuoted(value, Mode::Literal);
    });
}

Status Writer::ExternalEntityDecl(std::string_view name, ExternalId id) {
    return PutMarkupDeclaration("<!ENTITY ", [&] { return PutEntityName(name) && PutExternalId(id); });
}

Status Writer::LoneAttribute(const Attribute& attribute) {
    if (Failed(m_status)) return m_status;
    if (!m_started || !m_fragment || m_depth != 0 || m_inDtd || m_anyOutput) return Fail(kRejected);
    if (!PutAttribute(attribute)) return m_status;
    m_anyOutput = true;
    return Flush();
}

Status Writer::Error(std::string_view, Status status) { return Fail(Failed(status) ? status : kFail); }
Status Writer::FatalError(std::string_view, Status status) { return Fail(Failed(status) ? status : kFail); }
Status Writer::IgnorableWarning(std::string_view, Status) { return kOk; }

void Writer::NextElementHoldsCharacterData(bool holds) { m_nextHoldsText = holds; }
bool Writer::LaysOut() const noexcept { return m_indent; }

Status CreateWriter(Ref<Writer>& out) {
    Initialise();
    return CreateRegistered(ClassId::MXXMLWriter, out);
}

} // namespace Nimbrel::Engine
