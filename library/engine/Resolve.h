// Where a stylesheet's references lead: the local file behind an address a stylesheet names (xsl:import,
// xsl:include, document(), the external entities of its own files). file: URIs and plain paths name
// themselves; any other address only through the system XML catalog, and only to a local file. The
// network is never reached, also not while the catalog's own files are read.
#pragma once

#include <string>
#include <string_view>

namespace Nimbrel::Engine {

// The local file a URI names: a file: URI on this host, or a plain path. Any other scheme names nothing.
bool LocalPath(std::string_view uri, std::string& out);

// The readable local file for uri (a system identifier, for entities with their publicId, which may be
// null): the file it names, else the file the system catalog maps it to. False when there is none.
bool LocalFileFor(const char* uri, const char* publicId, std::string& path);

// The same lookup in another catalog file, loaded for the call; for tests of the catalog rules.
bool LocalFileInCatalog(const char* catalogPath, const char* uri, const char* publicId, std::string& path);

// The system catalog the engine consults.
inline constexpr const char* kSystemCatalog = "/etc/xml/catalog";

} // namespace Nimbrel::Engine
