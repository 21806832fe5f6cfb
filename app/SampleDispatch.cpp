/*
 * Maps a sample number to its routine through a constant table indexed by that number. Routines of
 * two signatures share the table: each wrapper fills one pointer and leaves the other null, which
 * tells a caller whether a path comes back.
 */
#include "SampleDispatch.h"

#include "Samples.h"

#include <array>

namespace SampleDispatch {

namespace {
constexpr Routine Run(void (*pfn)()) { return {pfn, nullptr}; }
constexpr Routine RunForPath(std::u16string (*pfn)()) { return {nullptr, pfn}; }

// By number; entry 0 is never used.
constexpr std::array<Routine, 27> kRoutines = {{
    {nullptr, nullptr},     RunForPath(Samples::Sample01), RunForPath(Samples::Sample02), RunForPath(Samples::Sample03),
    Run(Samples::Sample04), Run(Samples::Sample05),        Run(Samples::Sample06),        Run(Samples::Sample07),
    Run(Samples::Sample08), Run(Samples::Sample09),        Run(Samples::Sample10),        Run(Samples::Sample11),
    Run(Samples::Sample12), Run(Samples::Sample13),        Run(Samples::Sample14),        Run(Samples::Sample15),
    Run(Samples::Sample16), Run(Samples::Sample17),        Run(Samples::Sample18),        Run(Samples::Sample19),
    Run(Samples::Sample20), RunForPath(Samples::Sample21), Run(Samples::Sample22),        RunForPath(Samples::Sample23),
    Run(Samples::Sample24), RunForPath(Samples::Sample25), Run(Samples::Sample26),
}};
} // namespace

const Routine* Find(int nNumber) {
    // Keeps out 0, whose entry holds no routine, and numbers past the table; this bound and the
    // array size must change together.
    if (nNumber < 1 || nNumber > 26) return nullptr;
    return &kRoutines[static_cast<std::size_t>(nNumber)];
}

} // namespace SampleDispatch
