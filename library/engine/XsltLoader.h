// The engine's document loader and security preferences in libxslt, both process-wide: while the engine
// runs a stylesheet it reads local files only and writes nothing; other users of libxslt keep theirs.
#pragma once

#include <libxslt/security.h>

namespace Nimbrel::Engine {

// The preferences a transform context of the engine gets: no writing, no network (null without memory).
extern xsltSecurityPrefsPtr g_forbidding;

// Whether libxslt still loads documents through the engine's loader.
bool OwnLoaderInstalled() noexcept;

} // namespace Nimbrel::Engine
