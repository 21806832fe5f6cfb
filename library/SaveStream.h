// Writing a memory stream's bytes to a file, shared by the formatted save and the stylesheet transform.
#pragma once

#include <nimbrel/Tarn.h>

#include <string>

namespace Nimbrel {

namespace Engine {
class Stream;
}

// Replaces the file at path by the stream's bytes, from its start up to its current position, through the
// engine's safe replacement. FALSE when the file cannot be written whole; the old file then stays as it was.
BOOL SaveStreamToFile(Engine::Stream& stream, const std::u16string& path);

} // namespace Nimbrel
