// Where a stylesheet's references lead: the local file behind an address a stylesheet names (xsl:import,
// xsl:include, document(), the external entities of its own files). file: URIs and plain paths name
// themselves; any other address only through the system XML catalog, and only to a local file. The
// network is never reached, also not while the catalog's own files are read. A document's external DTD
// subset and entities lead only through the catalog (CatalogFileFor).
#pragma once

#include <string>
#include <string_view>

namespace Nimbrel::Engine {

// The local file a URI names: a file: URI on this host, or a plain path. Any other scheme names nothing.
bool LocalPath(std::string_view uri, std::string& out);

// The readable local file for uri (a system identifier, for entities with their publicId, which may be
// null): the file it names, else the file the system catalog maps it to. False when there is none.
bool LocalFileFor(const char* uri, const char* publicId, std::string& path);

// The readable local file the system catalog maps a document's external DTD subset or entity to (never
// the file the identifier names itself). A rewrite or delegate entry's result must lie inside the folder
// that entry names, ".." and symbolic links resolved. path is the file's real path. False when there is none.
bool CatalogFileFor(const char* systemId, const char* publicId, std::string& path);

// The real path of a file or folder (symbolic links and ".." resolved); empty when it names nothing.
std::string RealPath(const std::string& path);
// Whether the real path file lies below the real path folder.
bool InsideFolder(const std::string& file, const std::string& folder);

// The same lookup in another catalog file, loaded for the call; for tests of the catalog rules.
bool LocalFileInCatalog(const char* catalogPath, const char* uri, const char* publicId, std::string& path);

// The system catalog the engine consults.
inline constexpr const char* kSystemCatalog = "/etc/xml/catalog";

} // namespace Nimbrel::Engine
