#include "Resolve.h"

#include "Files.h"

#include <libxml/catalog.h>
#include <libxml/globals.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlmemory.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <mutex>

namespace Nimbrel::Engine {

namespace {

bool IsSchemeCharacter(char c, bool first) {
    const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    return alpha || (!first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX escapes to bytes; false for a broken escape or an escaped NUL.
bool Unescape(std::string_view text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return false;
        const int hi = HexValue(text[i + 1]);
        const int lo = HexValue(text[i + 2]);
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return false;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return true;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// The catalog names further catalog files, which libxml2 reads through its input callbacks, http among
// them. While the engine consults the catalog, this thread's input buffers are made for local names only
// (the hook is per thread in libxml2).
xmlParserInputBufferCreateFilenameFunc t_previousInput = nullptr;

xmlParserInputBufferPtr LocalInputOnly(const char* uri, xmlCharEncoding encoding) {
    std::string path;
    if (!uri || !LocalPath(uri, path)) return nullptr;
    return t_previousInput ? t_previousInput(uri, encoding) : nullptr;
}

class LocalInputScope {
public:
    LocalInputScope() noexcept { t_previousInput = xmlParserInputBufferCreateFilenameDefault(LocalInputOnly); }
    ~LocalInputScope() {
        xmlParserInputBufferCreateFilenameDefault(t_previousInput);
        t_previousInput = nullptr;
    }
    LocalInputScope(const LocalInputScope&) = delete;
    LocalInputScope& operator=(const LocalInputScope&) = delete;
};

// The engine's own copy of the system catalog, loaded once: what the host does with libxml2's default
// catalog (XML_CATALOG_FILES, added entries) does not change what a stylesheet may read. libxml2 loads the
// files a catalog delegates to on first use and keeps them in shared tables: lookups are serialised.
std::mutex g_catalogMutex;
xmlCatalogPtr g_catalog = nullptr;

// As libxml2's own resolution does: system and public identifiers first, then the URI entries.
xmlChar* Resolve(xmlCatalogPtr catalog, const char* uri, const char* publicId) {
    const auto* id = reinterpret_cast<const xmlChar*>(publicId);
    const auto* system = reinterpret_cast<const xmlChar*>(uri);
    xmlChar* mapped = xmlACatalogResolve(catalog, id, system);
    if (!mapped && system) mapped = xmlACatalogResolveURI(catalog, system);
    return mapped;
}

void InitialiseCatalogs() {
    static std::once_flag once;
    // Sets up libxml2's catalog tables (and their lock) once, as any use of catalogs would.
    std::call_once(once, [] { xmlInitializeCatalog(); });
}

xmlChar* CatalogLookup(const char* uri, const char* publicId) {
    static std::once_flag once;
    const std::lock_guard<std::mutex> lock(g_catalogMutex);
    LocalInputScope local;
    InitialiseCatalogs();
    std::call_once(once, [] {
        if (IsReadableFile(kSystemCatalog)) g_catalog = xmlLoadACatalog(kSystemCatalog);
    });
    return g_catalog ? Resolve(g_catalog, uri, publicId) : nullptr;
}

bool MappedLocalFile(xmlChar* mapped, std::string& path) {
    if (!mapped) return false;
    const bool found = LocalPath(reinterpret_cast<const char*>(mapped), path) && IsReadableFile(path);
    xmlFree(mapped);
    return found;
}

} // namespace

bool LocalPath(std::string_view uri, std::string& out) {
    std::size_t colon = 0;
    while (colon < uri.size() && IsSchemeCharacter(uri[colon], colon == 0)) ++colon;
    if (colon == 0 || colon == uri.size() || uri[colon] != ':') {
        // libxslt may have escaped a plain path while resolving it against a base.
        out.assign(uri);
        if (!IsReadableFile(out) && uri.find('%') != std::string_view::npos && !Unescape(uri, out)) return false;
        return !out.empty();
    }
    if (!EqualsIgnoringCase(uri.substr(0, colon), "file")) return false;
    std::string_view rest = uri.substr(colon + 1);
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos) return false;
        const std::string_view host = rest.substr(0, slash);
        if (!host.empty() && !EqualsIgnoringCase(host, "localhost")) return false;
        rest.remove_prefix(slash);
    }
    // The same ambiguity as for plain paths: a "%" may be part of the file's name.
    if (Unescape(rest, out) && !out.empty() && IsReadableFile(out)) return true;
    out.assign(rest);
    return !out.empty();
}

bool LocalFileFor(const char* uri, const char* publicId, std::string& path) {
    if (uri && LocalPath(uri, path) && IsReadableFile(path)) return true;
    if (!uri && !publicId) return false;
    return MappedLocalFile(CatalogLookup(uri, publicId), path);
}

std::string RealPath(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return {};
    std::string out(real);
    std::free(real);
    return out;
}

bool InsideFolder(const std::string& file, const std::string& folder) {
    if (file.empty() || folder.empty()) return false;
    if (folder == "/") return file.size() > 1;
    return file.size() > folder.size() + 1 && file.compare(0, folder.size(), folder) == 0 && file[folder.size()] == '/';
}

bool CatalogFileFor(const char* systemId, const char* publicId, std::string& path) {
    if (!systemId && !publicId) return false;
    xmlChar* mapped = CatalogLookup(systemId, publicId);
    if (!mapped) return false;
    const std::string result(reinterpret_cast<const char*>(mapped));
    xmlFree(mapped);
    // A rewrite or delegate entry puts its folder in place of the identifier's start and keeps the rest
    // as written: the folder is what precedes the tail the result shares with the identifier.
    std::string folderUri = result;
    if (systemId) {
        const std::string_view id(systemId);
        std::size_t common = 0;
        while (common < id.size() && common < result.size() &&
               id[id.size() - 1 - common] == result[result.size() - 1 - common])
            ++common;
        folderUri = result.substr(0, result.size() - common);
        if (common > 0 && result[result.size() - common] == '/') folderUri.push_back('/');
    }
    const std::size_t slash = folderUri.rfind('/');
    if (slash == std::string::npos) return false;
    folderUri.erase(slash + 1);
    std::string file, folder;
    if (!LocalPath(result, file) || !LocalPath(folderUri, folder)) return false;
    const std::string realFile = RealPath(file);
    if (!InsideFolder(realFile, RealPath(folder)) || !IsReadableFile(realFile)) return false;
    path = realFile;
    return true;
}

bool LocalFileInCatalog(const char* catalogPath, const char* uri, const char* publicId, std::string& path) {
    const std::lock_guard<std::mutex> lock(g_catalogMutex);
    LocalInputScope local;
    InitialiseCatalogs();
    xmlCatalogPtr catalog = xmlLoadACatalog(catalogPath);
    if (!catalog) return false;
    const bool found = MappedLocalFile(Resolve(catalog, uri, publicId), path);
    xmlFreeCatalog(catalog);
    return found;
}

} // namespace Nimbrel::Engine
