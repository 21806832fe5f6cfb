// The engine document a CTarn holds, made and configured in one place for every call that makes one.
#pragma once

#include "engine/Dom.h"

namespace Nimbrel::Detail {

// A new engine document of the preferred class, set up as every CTarn's (XPath selections, external
// entities resolved, no validation), keeping white-space-only text when keepWhiteSpace is set. Null, with
// the cause noted (Unavailable), when no class can be created or one refuses a setting.
Engine::Ref<Engine::Document> NewDocument(bool keepWhiteSpace);

} // namespace Nimbrel::Detail
