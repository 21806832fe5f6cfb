// Which routine runs each sample, and whether it hands a file back to the view.
#pragma once

#include <string>

namespace SampleDispatch {

// Exactly one of the two is set: a routine that returns nothing, or one that returns a path to show.
struct Routine {
    void (*pfnRun)();
    std::u16string (*pfnRunForPath)();
};

// The routine of sample n; nullptr when n is not 1 to 26.
const Routine* Find(int nNumber);

} // namespace SampleDispatch
