// Instruction counts of one operation, from callgrind: deterministic where times on a shared machine
// are not. The harness starts itself under valgrind with --count; only the operation is counted, on
// every thread it runs on (start-up, the side's set-up and the exit are not).
#pragma once

#include "Sides.h"

#include <string>

namespace Bench {

enum class Counted { kOpen, kSave };

// The first argument that makes the harness the counted child.
inline constexpr const char* kCountArgument = "--count";

// The counted child: argv after kCountArgument is SIDE OPERATION DOCUMENT OUTPUT. Returns the exit status.
int CountChild(int argc, char** argv);

// Runs the operation of side on document in a child under valgrind (its files go to outDir) and returns
// the number of instructions, or a negative number after saying on standard error what failed.
double CountInstructions(const std::string& valgrind, SideId side, Counted op, const std::string& document,
                         const std::string& outDir);

} // namespace Bench
