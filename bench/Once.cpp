// One operation of one side in a process of its own, for instruction counts and for the growth of cost
// from one document size to another:
//
//   nimbrel_bench_once SIDE OP IN.xml [OUT.xml]
//
// SIDE is nimbrel or libxml2. OP is start (start-up only), open, save (opens untimed, then writes OUT as
// each side's safe save does: a temporary file, fsync, rename) or both (open, then save). For each timed
// operation it prints "name wall user system" in seconds, then "peak MB" (peak resident memory). The
// process then ends without freeing anything, so that a count of the whole process minus that of
// "start" is the operation's own. Under callgrind the operation alone is counted with
// --toggle-collect='*Measured*'.
#include "Sides.h"

#include <nimbrel/Tarn.h>

#include <libxml/parser.h>
#include <libxml/xmlsave.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// What Nimbrel's Open does to a document libxml2 parses: substituted entities, no network, no limits,
// short text inside its node, blank text between elements dropped, DTD defaults applied.
constexpr int kSameTree =
    XML_PARSE_NOENT | XML_PARSE_NOBLANKS | XML_PARSE_HUGE | XML_PARSE_NONET | XML_PARSE_COMPACT | XML_PARSE_DTDATTR;

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); } // ASCII paths

struct Run {
    bool nimbrel = false;
    std::string in, out;
    Nimbrel::CTarn tarn;
    xmlDocPtr doc = nullptr;
};

bool Open(Run& r) {
    if (r.nimbrel) return r.tarn.Open(Wide(r.in));
    r.doc = xmlReadFile(r.in.c_str(), nullptr, kSameTree);
    return r.doc != nullptr;
}

bool Save(Run& r) {
    if (r.nimbrel) return r.tarn.Save(Wide(r.out));
    std::string temp;
    const int fd = Bench::OpenTemporary(r.out, temp);
    if (fd < 0) return false;
    xmlSaveCtxtPtr save = xmlSaveToFd(fd, nullptr, 0);
    const bool ok = save && xmlSaveDoc(save, r.doc) >= 0;
    if (save) xmlSaveClose(save);
    return Bench::CommitTemporary(fd, temp, r.out) && ok;
}

// The measured operation: its name is what callgrind's --toggle-collect finds.
[[gnu::noinline]] bool Measured(Run& r, bool (*op)(Run&)) { return op(r); }

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// Runs op timed and prints its line; false when it failed.
bool Timed(const char* name, Run& r, bool (*op)(Run&)) {
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto begin = std::chrono::steady_clock::now();
    const bool ok = Measured(r, op);
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - begin;
    ::getrusage(RUSAGE_SELF, &after);
    std::printf("%s %.6f %.6f %.6f\n", name, wall.count(), Seconds(after.ru_utime) - Seconds(before.ru_utime),
                Seconds(after.ru_stime) - Seconds(before.ru_stime));
    return ok;
}

long PeakKb() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::strtol(line + 6, nullptr, 10);
    std::fclose(f);
    return kb;
}

} // namespace

int main(int argc, char** argv) {
    const std::string side = argc > 1 ? argv[1] : "", op = argc > 2 ? argv[2] : "";
    const bool saves = op == "save" || op == "both";
    if (argc < 4 || (side != "nimbrel" && side != "libxml2") || (op != "start" && op != "open" && !saves) ||
        (saves && argc < 5)) {
        std::fprintf(stderr, "usage: nimbrel_bench_once nimbrel|libxml2 start|open|save|both IN.xml [OUT.xml]\n");
        return 2;
    }
    Run r;
    r.nimbrel = side == "nimbrel";
    r.in = argv[3];
    if (saves) r.out = argv[4];
    xmlInitParser();
    bool ok = true;
    if (op == "open" || op == "both")
        ok = Timed("open", r, Open);
    else if (op == "save")
        ok = Open(r);
    if (ok && saves) ok = Timed("save", r, Save);
    std::printf("peak %ld\n", PeakKb() / 1024);
    std::fflush(stdout);
    ::_exit(ok ? 0 : 1);
}
