// One operation of one side in a process of its own, for instruction counts and for growth from one
// document size to another:
//
//   nimbrel_bench_once SIDE OP IN.xml [OUT.xml]
//
// SIDE is nimbrel or libxml2; OP is start (start-up only), open, or save (opens untimed, then writes OUT
// as each side's safe save does: a temporary file, fsync, rename). Prints the seconds of the operation
// and the peak resident memory in MB. The process then ends without freeing anything, so that a count of
// the whole process minus that of "start" is the operation's own. Under callgrind the operation alone is
// counted with --toggle-collect='*Measured*' --toggle-collect='*FileInput::Produce*' (Open reads ahead
// on a second thread).
#include "Sides.h"

#include <nimbrel/Tarn.h>

#include <libxml/parser.h>
#include <libxml/xmlsave.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// What Nimbrel's Open does to a document libxml2 parses: substituted entities, no network, no limits,
// short text inside its node, blank text between elements dropped, DTD defaults applied.
constexpr int kSameTree =
    XML_PARSE_NOENT | XML_PARSE_NOBLANKS | XML_PARSE_HUGE | XML_PARSE_NONET | XML_PARSE_COMPACT | XML_PARSE_DTDATTR;

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); } // ASCII paths

struct Run {
    bool nimbrel = false;
    std::string op, in, out;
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
[[gnu::noinline]] bool Measured(Run& r) { return r.op == "open" ? Open(r) : r.op == "save" ? Save(r) : true; }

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
    Run r;
    if (argc < 4 || (std::strcmp(argv[1], "nimbrel") != 0 && std::strcmp(argv[1], "libxml2") != 0)) {
        std::fprintf(stderr, "usage: nimbrel_bench_once nimbrel|libxml2 start|open|save IN.xml [OUT.xml]\n");
        return 2;
    }
    r.nimbrel = std::strcmp(argv[1], "nimbrel") == 0;
    r.op = argv[2];
    r.in = argv[3];
    if (argc > 4) r.out = argv[4];
    if (r.op != "start" && r.op != "open" && r.op != "save") return 2;
    xmlInitParser();
    if (r.op == "save" && (r.out.empty() || !Open(r))) return 1;
    const auto begin = std::chrono::steady_clock::now();
    const bool ok = Measured(r);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
    std::printf("%.6f %ld\n", took.count(), PeakKb() / 1024);
    std::fflush(stdout);
    ::_exit(ok ? 0 : 1);
}
