// Parsing with the engine's rules: no network, no file but the one named, nothing on stderr, and the
// bounds of Dom.h (entity expansion, nesting, attributes per element) in place of libxml2's limits.
// External entities and DTD subsets are refused by the parse itself, whatever entity loader is installed.
#pragma once

#include "Object.h"

#include <cstddef>
#include <string>

struct _xmlDoc;
struct _xmlDict;

namespace Nimbrel::Engine {

struct ParseOptions {
    bool keepBlanks = false;               // preserveWhiteSpace: keep white-space-only text between elements
    _xmlDict* dict = nullptr;              // a dictionary to share (stylesheet loads), or null for the parser's own
    bool* escapedNamespaceNames = nullptr; // if set, told whether a namespace name needs escaping to be written
    // A stylesheet's own file: the external entities it declares are read from local files (named
    // relative to it, or mapped by the system catalog) within the engine's bounds. A document's never are.
    bool localEntities = false;
};

// Parses the file nativePath (a file name, never a URL) into a new document; out is null on failure.
Status ParseFile(const std::string& nativePath, const ParseOptions& options, _xmlDoc*& out);
// Parses UTF-8 text that is already characters: an encoding its declaration names is kept for saving
// but does not re-decode it.
Status ParseText(const std::string& utf8, const ParseOptions& options, _xmlDoc*& out);

// Runs while the engine's silent error handlers are installed on this thread, restoring the previous ones.
class QuietErrors {
public:
    QuietErrors() noexcept;
    ~QuietErrors();
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

private:
    void* m_genericContext;
    void* m_generic;
    void* m_structuredContext;
    void* m_structured;
};

} // namespace Nimbrel::Engine
