#include "FileInput.h"

namespace Nimbrel::Engine {

int ReadInput(void* context, char* buffer, int length) {
    return static_cast<FileInput*>(context)->Read(buffer, length);
}

int CloseInput(void*) { return 0; }

} // namespace Nimbrel::Engine
