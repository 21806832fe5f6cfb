#include <nimbrel/Limits.h>
#include <nimbrel/Tarn.h>

#include "CallFailure.h"
#include "Diagnosis.h"
#include "Handles.h"
#include "NewDocument.h"
#include "Objects.h"
#include "Selection.h"
#include "engine/Dom.h"
#include "engine/Files.h"
#include "engine/Parse.h"

#include <cerrno>
#include <utility>

namespace Nimbrel {

using namespace Engine;

static_assert(Limits::kMaxDepth == kMaxDepth && Limits::kMaxAttributes == kMaxAttributes &&
                  Limits::kEntityBudget == kEntityBudget,
              "the published limits are the engine's");

Detail::DocumentObject* Detail::DocumentOf(const CTarn& document) noexcept { return document.m_pDocument; }

CTarn::CTarn() noexcept = default;

CTarn::~CTarn() { Close(); }

Ref<Document> Detail::NewDocument(bool keepWhiteSpace) {
    // 3.0 is preferred to 5.0 and 4.0.
    static constexpr ClassId order[] = {ClassId::DOMDocument60, ClassId::DOMDocument30, ClassId::DOMDocument50,
                                        ClassId::DOMDocument40, ClassId::DOMDocument26, ClassId::DOMDocument};
    Ref<Document> created;
    for (const ClassId id : order) {
        created.Reset();
        if (CreateDocument(id, created) == kOk) break;
        created.Reset();
    }
    if (!created) {
        Detail::FailCall(TarnError::Unavailable, "no document class can be created");
        return {};
    }

    Document& doc = *created;
    const bool applied = !Failed(doc.SetProperty(u"SelectionLanguage", u"XPath")) &&
                         (doc.Version() != 40 || !Failed(doc.SetProperty(u"NewParser", true))) &&
                         !Failed(doc.SetProperty(u"AllowXsltScript", true)) &&
                         !Failed(doc.SetProperty(u"AllowDocumentFunction", true)) &&
                         !Failed(doc.PutResolveExternals(true)) && !Failed(doc.PutPreserveWhiteSpace(keepWhiteSpace)) &&
                         !Failed(doc.PutValidateOnParse(false));
    // A document configured otherwise than every other would behave differently: it is dropped.
    if (!applied) {
        Detail::FailCall(TarnError::Unavailable, "the document refuses a setting");
        return {};
    }
    return created;
}

void Detail::PutDocument(CTarn& document, DocumentObject* fresh) noexcept {
    document.Close();
    Copy(document.m_pDocument, fresh);
}

BOOL CTarn::CreateEngine() {
    Close();
    const Ref<Document> created = Detail::NewDocument(m_bPreserveWhiteSpace != 0);
    if (!created) return 0;
    Detail::Put(m_pDocument, created);
    return 1;
}

BOOL CTarn::Open(const std::u16string& path) {
    return Detail::Diagnosed(m_lastError, [&]() -> BOOL {
        std::string native;
        if (path.empty() || !PathToNative(path, native))
            return Detail::FailCall(TarnError::InvalidPath, "the path is empty or not a file name");
        errno = 0;
        if (!IsReadableFile(native))
            return Detail::FailCall(TarnError::FileMissing, errno ? "the file cannot be opened" : "not a regular file",
                                    errno);
        if (!CreateEngine()) return 0;
        m_strFilePath = path;
        bool loaded = false;
        return !Failed(Detail::Get(m_pDocument)->Load(path, loaded)) && loaded;
    });
}

BOOL CTarn::Create(const std::u16string& name, const std::u16string& prefix, const std::u16string& uri) {
    try {
        if (!CreateEngine()) return 0;
        m_strFilePath.clear();
        Document& doc = *Detail::Get(m_pDocument);
        Ref<Node> declaration;
        if (Failed(doc.CreateProcessingInstruction(u"xml", u"version=\"1.0\" ", declaration)) || !declaration) return 0;
        if (Failed(AppendChild(doc.AsNode(), declaration.Get()))) return 0;
        const CTarnNodePtr root = CreateNode(name, prefix, uri);
        return !Failed(AppendChild(doc.AsNode(), Detail::Get(root->m_pNode)));
    } catch (...) { return 0; }
}

BOOL CTarn::LoadXml(const std::u16string& xml) {
    return Detail::Diagnosed(m_lastError, [&]() -> BOOL {
        if (!CreateEngine()) return 0;
        bool loaded = false;
        return !Failed(Detail::Get(m_pDocument)->LoadXml(xml, loaded)) && loaded;
    });
}

BOOL CTarn::LoadBytes(const void* bytes, std::size_t count) {
    return Detail::Diagnosed(m_lastError, [&]() -> BOOL {
        // As a path that names no file: refused before anything changes.
        if (!bytes && count > 0) return Detail::FailCall(TarnError::Other, "the bytes are a null pointer");
        if (!CreateEngine()) return 0;
        bool loaded = false;
        return !Failed(Detail::Get(m_pDocument)->LoadBytes(bytes, count, loaded)) && loaded;
    });
}

BOOL CTarn::Save(const std::optional<std::u16string>& path) {
    return Detail::Diagnosed(m_lastError, [&]() -> BOOL {
        if (!m_pDocument) return Detail::FailCall(TarnError::NoDocument, "there is no document");
        // Copied first: once the file is written, remembering its path must not fail.
        std::u16string target = path ? *path : m_strFilePath;
        if (Failed(Detail::Get(m_pDocument)->Save(target))) return 0;
        m_strFilePath.swap(target);
        return 1;
    });
}

BOOL CTarn::HasUnresolvedEntities() {
    const Document* doc = Detail::Get(m_pDocument);
    return doc && doc->Raw() && HoldsUnresolvedEntities(doc->Raw()) ? 1 : 0;
}

void CTarn::Close() {
    m_mapSelectionNamespaces.clear();
    m_strFilePath.clear();
    Detail::Drop(m_pDocument);
}

// A setting of this object, like the ones the engine is given in CreateEngine: it outlives Close and
// Create, and the document already open keeps the text it was parsed with.
void CTarn::SetPreserveWhiteSpace(BOOL keep) { m_bPreserveWhiteSpace = keep ? 1 : 0; }

CTarnNodePtr CTarn::GetRoot() {
    return Detail::Result<CTarnNode>([&](CTarnNode& result) {
        Ref<Node> root;
        if (m_pDocument) Detail::Get(m_pDocument)->GetDocumentElement(root);
        Detail::Put(result.m_pNode, std::move(root));
    });
}

CTarnNodePtr CTarn::CreateNode(const std::u16string& name, const std::u16string& prefix, const std::u16string& uri) {
    return Detail::Result<CTarnNode>([&](CTarnNode& result) {
        if (!m_pDocument) return;
        const std::u16string qualified = prefix.empty() ? name : prefix + u":" + name;
        Ref<Node> element;
        if (!Failed(Detail::Get(m_pDocument)->CreateNode(u"element", qualified, uri, element)))
            Detail::Put(result.m_pNode, std::move(element));
    });
}

CTarnNodePtr CTarn::SelectSingleNode(const std::u16string& expr) {
    return Detail::Result<CTarnNode>([&](CTarnNode& result) {
        Detail::Put(result.m_pNode, Detail::SingleSelection(Detail::RootOf(*this).Get(), expr, m_lastError));
    });
}

CTarnNodesPtr CTarn::SelectNodes(const std::u16string& expr) {
    return Detail::Result<CTarnNodes>([&](CTarnNodes& result) {
        Detail::Put(result.m_pNodeList, Detail::Selection(Detail::RootOf(*this).Get(), expr, m_lastError));
    });
}

void CTarn::AddSelectionNamespace(const std::u16string& prefix, const std::u16string& uri) {
    auto entry = m_mapSelectionNamespaces.end();
    bool added = false;
    bool sent = false;
    std::u16string previous;
    try {
        previous = uri;
        const auto emplaced = m_mapSelectionNamespaces.try_emplace(prefix);
        entry = emplaced.first;
        added = emplaced.second;
        entry->second.swap(previous);
        // The engine learns prefixes only from this text, so it is rebuilt from the whole map each time;
        // the URI stands in quotes, escaped as an attribute value is.
        std::u16string text;
        for (const auto& [p, u] : m_mapSelectionNamespaces) {
            text += u"xmlns:" + p + u"='";
            for (const char16_t c : u) {
                if (c == u'&')
                    text += u"&amp;";
                else if (c == u'<')
                    text += u"&lt;";
                else if (c == u'\'')
                    text += u"&apos;";
                else
                    text += c;
            }
            text += u"' ";
        }
        sent = !m_pDocument || !Failed(Detail::Get(m_pDocument)->SetProperty(u"SelectionNamespaces", text));
    } catch (...) {}
    // What the engine refuses (an empty URI, a prefix that is no name) stays out of the map, so that the
    // text of every later registration is accepted; a prefix registered before keeps its URI.
    if (!sent && entry != m_mapSelectionNamespaces.end()) {
        if (added)
            m_mapSelectionNamespaces.erase(entry);
        else
            entry->second.swap(previous);
    }
}

} // namespace Nimbrel
