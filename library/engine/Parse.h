// Parsing with the engine's rules: no network, no file but the one named, nothing on stderr, and the
// bounds of Dom.h (entity expansion, nesting, attributes per element) in place of libxml2's limits.
// External entities and DTD subsets are read by the parse itself, whatever entity loader is installed, and
// only where the system catalog maps them to local files (a stylesheet's: also the files they name).
#pragma once

#include "Object.h"

#include <cstddef>
#include <string>

struct _xmlAttr;
struct _xmlDoc;
struct _xmlNode;
struct _xmlDict;
struct _xmlError;

namespace Nimbrel::Engine {

struct ParseOptions {
    bool keepBlanks = false;  // preserveWhiteSpace: keep white-space-only text between elements
    _xmlDict* dict = nullptr; // a dictionary to share (stylesheet loads), or null for the parser's own
    // A stylesheet's own file: the external entities it declares are read from local files (named
    // relative to it, or mapped by the system catalog) within the engine's bounds. A document's only
    // where the catalog maps them, or where a file it led to names them inside that file's folder.
    bool localEntities = false;
    bool cdataAsText = false; // CDATA sections become text, merged with the text around them
    bool idsAfter = false;    // the caller records IDs (DocumentState::AdoptIds): libxml2 need not
};

// An attribute a DTD default gave a start tag carries a mark (in libxml2's psvi field, which nothing else
// here uses) until it is set: saves leave it out, as the document did not write it.
void MarkDefaulted(_xmlAttr* attr) noexcept;
bool IsDefaulted(const _xmlAttr* attr) noexcept;
void MarkSpecified(_xmlAttr* attr) noexcept;
// A parse lists the attributes a start tag specifies before those the DTD adds: an attribute the caller
// sets goes before the first defaulted one, so that a saved copy reopens with its attributes in that order.
void PlaceAsSpecified(_xmlAttr* attr) noexcept;

// Whether doc refers to an external DTD subset or an entity that was not read (or not declared).
bool HoldsUnresolvedEntities(const _xmlDoc* doc) noexcept;

// Parses the file nativePath (a file name, never a URL) into a new document; out is null on failure.
Status ParseFile(const std::string& nativePath, const ParseOptions& options, _xmlDoc*& out);
// Parses count bytes in memory as ParseFile parses a file's, through the same reader, into a new document
// without a URL (relative references resolve as ParseText's do).
Status ParseBytes(const void* bytes, std::size_t count, const ParseOptions& options, _xmlDoc*& out);
// Parses UTF-8 text that is already characters: an encoding its declaration names is kept for saving
// but does not re-decode it.
Status ParseText(const std::string& utf8, const ParseOptions& options, _xmlDoc*& out);

// Runs while the engine's silent error handlers are installed on this thread, restoring the previous ones.
// libxml2 reports a failed allocation only as an error, and many of its calls carry on after one with part
// of their work undone (a node or a text missing, a list cut short): a call that saw one must fail.
class QuietErrors {
public:
    QuietErrors() noexcept;
    ~QuietErrors();
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

    // Whether libxml2 or libxslt reported running out of memory on this thread since construction.
    bool OutOfMemory() const noexcept;
    // Records an error reported to one of the engine's own handlers.
    static void Record(const _xmlError* error) noexcept;
    // Records a failed allocation of the engine's own code running inside libxml2 or libxslt.
    static void RecordAllocationFailure() noexcept;

private:
    unsigned long m_failures;
    void* m_genericContext;
    void* m_generic;
    void* m_structuredContext;
    void* m_structured;
};

} // namespace Nimbrel::Engine
