// Instruction counts under callgrind: the harness runs itself as the counted child.
#include "Count.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define NIMBREL_BENCH_CALLGRIND 1
#endif

namespace Bench {

namespace {

// Instrumentation, unlike collection, is switched for all threads at once: the work a side does on a
// thread of its own counts too.
void StartCounting() {
#ifdef NIMBREL_BENCH_CALLGRIND
    CALLGRIND_ZERO_STATS;
    CALLGRIND_START_INSTRUMENTATION;
#endif
}

void StopCounting() {
#ifdef NIMBREL_BENCH_CALLGRIND
    CALLGRIND_STOP_INSTRUMENTATION;
#endif
}

const char* SideName(SideId side) { return side == kNimbrel ? "nimbrel" : "libxml2"; }
const char* OpName(Counted op) { return op == Counted::kOpen ? "open" : "save"; }

std::string Self() {
    std::string path(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    path.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return path;
}

// callgrind's file states what it counted on its "totals:" line (its "summary:" line goes wrong once the
// statistics are zeroed).
double Totals(const std::string& path) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("totals:", 0) == 0) return std::atof(line.c_str() + 7);
    return -1;
}

} // namespace

int CountChild(int argc, char** argv) {
#ifndef NIMBREL_BENCH_CALLGRIND
    std::fprintf(stderr, "this harness was built without valgrind's header: it cannot count\n");
    return 1;
#endif
    if (argc != 4) {
        std::fprintf(stderr, "usage: nimbrel_bench %s nimbrel|libxml2 open|save DOCUMENT OUTPUT\n", kCountArgument);
        return 2;
    }
    const std::string side = argv[0], op = argv[1], document = argv[2], output = argv[3];
    // The libxml2 side with the options that give Nimbrel's tree, as in the timed rows.
    std::unique_ptr<LargeSide> s = side == "nimbrel"   ? MakeNimbrelLarge()
                                   : side == "libxml2" ? MakeLibxml2Large(false)
                                                       : nullptr;
    std::optional<std::uint64_t> answer;
    if (s && op == "open") {
        StartCounting();
        answer = s->Open(document);
        StopCounting();
    } else if (s && op == "save" && s->Open(document) == 1) {
        StartCounting();
        answer = s->Save(output);
        StopCounting();
    }
    // As in the timed processes, what the side holds is left to the exit.
    s.release();
    return answer && *answer != kFailed ? 0 : 1;
}

double CountInstructions(const std::string& valgrind, SideId side, Counted op, const std::string& document,
                         const std::string& outDir) {
    const std::string name = outDir + "/callgrind-" + SideName(side) + "-" + OpName(op);
    const std::string out = name + ".out", log = name + ".log", saved = name + ".xml";
    std::vector<std::string> args = {valgrind,
                                     "--tool=callgrind",
                                     "--instr-atstart=no",
                                     "--callgrind-out-file=" + out,
                                     "--log-file=" + log,
                                     Self(),
                                     kCountArgument,
                                     SideName(side),
                                     OpName(op),
                                     document,
                                     saved};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = -1;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "warning: counting %s of %s under %s failed; valgrind's log: %s\n", OpName(op),
                     SideName(side), valgrind.c_str(), log.c_str());
        return -1;
    }
    const double count = Totals(out);
    if (count < 0) std::fprintf(stderr, "warning: %s has no totals line\n", out.c_str());
    for (const std::string& file : {out, log, saved}) std::remove(file.c_str());
    return count;
}

} // namespace Bench
