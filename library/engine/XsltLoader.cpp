#include "XsltLoader.h"

#include "Failure.h"
#include "Parse.h"
#include "Resolve.h"
#include "Xslt.h"
#include "XsltReport.h"

#include <libexslt/exslt.h>
#include <libxml/parser.h>
#include <libxslt/documents.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>

#include <mutex>
#include <string>

namespace Nimbrel::Engine {

xsltSecurityPrefsPtr g_forbidding = nullptr;

namespace {

xsltDocLoaderFunc g_previousLoader = nullptr;
xsltSecurityPrefsPtr g_previousPrefs = nullptr;

// An address that is not a local file may be read when the system catalog maps it to one (the loader
// then reads that file); anything else on the network is refused.
int CatalogMapped(xsltSecurityPrefsPtr, xsltTransformContextPtr, const char* value) {
    try {
        std::string path;
        return value && LocalFileFor(value, nullptr, path) ? 1 : 0;
    } catch (...) { return 0; }
}

// Default preferences are process-wide: they forbid only the engine's own stylesheets; other users of
// libxslt keep what was set before (or libxslt's default, which allows everything).

template <xsltSecurityOption Option> int Guard(xsltSecurityPrefsPtr, xsltTransformContextPtr ctxt, const char* value) {
    if (t_active > 0) {
        if (Option == XSLT_SECPREF_READ_NETWORK) return CatalogMapped(nullptr, ctxt, value);
        return Option == XSLT_SECPREF_READ_FILE ? 1 : 0;
    }
    if (g_previousPrefs) {
        if (xsltSecurityCheck check = xsltGetSecurityPrefs(g_previousPrefs, Option))
            return check(g_previousPrefs, ctxt, value);
    }
    return 1;
}

// Every document a stylesheet reads (xsl:import, xsl:include, document()) is parsed here while the engine
// runs a stylesheet: local files only (named, or mapped by the system catalog), with the engine's parse
// rules. Of these, only the stylesheet modules read the local external entities they declare. The loader
// is process-wide in libxslt; outside the engine's calls the previous one serves.
xmlDocPtr Loader(const xmlChar* uri, xmlDictPtr dict, int options, void* context, xsltLoadType type) noexcept try {
    if (t_active == 0) return g_previousLoader ? g_previousLoader(uri, dict, options, context, type) : nullptr;
    std::string path;
    if (!uri || !LocalFileFor(reinterpret_cast<const char*>(uri), nullptr, path)) return nullptr;
    ParseOptions parse;
    parse.keepBlanks = (options & XML_PARSE_NOBLANKS) == 0;
    parse.dict = dict;
    parse.localEntities = type == XSLT_LOAD_STYLESHEET;
    parse.cdataAsText = true; // as xsltproc's loader parses them
    xmlDocPtr doc = nullptr;
    if (Failed(ParseFile(path, parse, doc)) || !doc) return nullptr;
    // Under the name it was asked for, so libxslt finds it again and resolves relative references from it.
    xmlChar* url = xmlStrdup(uri);
    if (!url) {
        xmlFreeDoc(doc);
        return nullptr;
    }
    xmlFree(const_cast<xmlChar*>(doc->URL));
    doc->URL = url;
    return doc;
} catch (...) {
    // Inside libxslt nothing may throw: the document is missing, and the call that asked for it fails.
    QuietErrors::RecordAllocationFailure();
    return nullptr;
}

} // namespace

// libxslt's document loader is process-wide: a host that replaced it (even with xsltSetLoaderFunc(NULL),
// libxslt's own loader, which substitutes external entities) would have the engine's stylesheets read
// through it. The engine's calls then fail rather than run with another loader.
bool OwnLoaderInstalled() noexcept { return xsltDocDefaultLoader == Loader; }

void InitialiseXslt() noexcept {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xsltInit();
        // EXSLT (common, math, sets, strings, dates, dynamic, functions): exsl:document writes through the
        // same security checks as xsl:document, so it writes nothing for the engine's stylesheets.
        exsltRegisterAll();
        ForwardErrors();
        g_forbidding = xsltNewSecurityPrefs();
        xsltSecurityPrefsPtr guard = xsltNewSecurityPrefs();
        if (g_forbidding) {
            for (xsltSecurityOption option :
                 {XSLT_SECPREF_WRITE_FILE, XSLT_SECPREF_CREATE_DIRECTORY, XSLT_SECPREF_WRITE_NETWORK})
                xsltSetSecurityPrefs(g_forbidding, option, xsltSecurityForbid);
            xsltSetSecurityPrefs(g_forbidding, XSLT_SECPREF_READ_NETWORK, CatalogMapped);
        }
        if (guard) {
            // Process-wide by libxslt's design (xsl:import is checked against the defaults at compile time,
            // where no context exists); see Guard for how other users are left as they were.
            g_previousPrefs = xsltGetDefaultSecurityPrefs();
            xsltSetSecurityPrefs(guard, XSLT_SECPREF_READ_FILE, Guard<XSLT_SECPREF_READ_FILE>);
            xsltSetSecurityPrefs(guard, XSLT_SECPREF_WRITE_FILE, Guard<XSLT_SECPREF_WRITE_FILE>);
            xsltSetSecurityPrefs(guard, XSLT_SECPREF_CREATE_DIRECTORY, Guard<XSLT_SECPREF_CREATE_DIRECTORY>);
            xsltSetSecurityPrefs(guard, XSLT_SECPREF_READ_NETWORK, Guard<XSLT_SECPREF_READ_NETWORK>);
            xsltSetSecurityPrefs(guard, XSLT_SECPREF_WRITE_NETWORK, Guard<XSLT_SECPREF_WRITE_NETWORK>);
            xsltSetDefaultSecurityPrefs(guard);
        }
        g_previousLoader = xsltDocDefaultLoader;
        xsltSetLoaderFunc(Loader);
    });
}

} // namespace Nimbrel::Engine
