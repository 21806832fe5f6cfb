// Times Nimbrel against the same work written directly against libxml2/libxslt and against pugixml,
// interleaved round by round in one run, and prints one Markdown table; it also counts the
// instructions of Open and Save against libxml2's under callgrind, and writes the data of the chart.
//
// The large document's rows run in three child processes, one per side, each holding its own copy of
// the document; the parent hands them one operation at a time, so only one side works at any moment
// and each operation's peak memory is measured on its own (the peak is reset before it). Every other
// row runs in this process. Ratios are taken within a round and their median is reported with the
// lowest and the highest: the machines are noisy, and only the same round's figures are compared.
#include "Count.h"
#include "Sides.h"

#include <libxml/xmlversion.h>
#include <libxslt/xsltconfig.h>
#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace Bench {

namespace {

// Indexed by the same side number as the samples and work arrays. The names also go into the
// output file names, which Main puts together again to delete the files.
constexpr const char* kSideNames[kSides] = {"Nimbrel", "libxml2", "pugixml"};

// Seconds on the monotonic clock, which setting the system time does not move. The value has no
// meaning by itself; callers subtract two of them.
double Now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// ---------------------------------------------------------------------------------------------------
// Samples and rows

enum class Status { kOk, kUnsupported, kFailed };

struct Sample {
    Status status = Status::kUnsupported;
    double amount = 0; // seconds, or instructions in a counted row
    long peakKb = -1;  // peak resident memory of the operation's process, large rows only
    std::uint64_t check = 0;
};

enum class Unit {
    kTime,         // seconds per operation
    kPerCall,      // nanoseconds per call; work is the number of calls in one measurement
    kPerNode,      // time per operation and nanoseconds per node; work is the number of nodes
    kRate,         // GB/s; work is the number of bytes
    kInstructions, // instructions per operation, counted once
};

enum class Goal {
    kNone,
    kVsLibxml2, // Nimbrel/libxml2 at most limit (and peak memory at most rssLimit when given)
    kVsPugixml, // Nimbrel/pugixml at most limit
    kRate,      // Nimbrel at least limit GB/s
    kLinear,    // Nimbrel's cost per node at the larger size at most limit times that at the smaller
    kGrowth,    // Nimbrel's growth per node (as kLinear) at most limit times libxml2's
};

struct Row {
    std::string name;
    std::string label; // the chart's name for the row, when the table's is too long
    Unit unit = Unit::kTime;
    Goal goal = Goal::kNone;
    // INFINITY here means that time cannot miss the goal, which leaves the decision to rssLimit.
    double limit = 0;
    double rssLimit = 0;
    std::string target;
    // False for the save, encode and transform rows; their answers are not compared, but failures
    // are still reported.
    bool compare = true; // the sides' answers must agree
    // How much one measurement does, per side. It starts at 1 so that Cost can divide before a
    // count is known; for walk rows TakeNodeCount replaces it after the rounds.
    std::array<double, kSides> work{1, 1, 1};
    std::array<std::vector<Sample>, kSides> samples;
    // For a growth row (kLinear, kGrowth): the rows whose per-node costs are compared round by round
    // (smaller, larger), and how many times more work the larger one does when its row counts no nodes.
    const Row* small = nullptr;
    // Both pointers refer to rows owned by the same Table, which keeps them at fixed addresses.
    const Row* large = nullptr;
    double sizeRatio = 1;

    bool Growth() const { return large != nullptr; }
};

Sample FromAnswer(const std::optional<std::uint64_t>& answer, double amount) {
    Sample s;
    if (!answer) return s;
    s.status = *answer == kFailed ? Status::kFailed : Status::kOk;
    s.amount = amount;
    s.check = *answer;
    return s;
}

// Both clock readings sit directly around the call; turning the answer into a Sample happens after
// the second one and is not charged to the side.
template <class F> Sample Time(F&& work) {
    const double t0 = Now();
    const std::optional<std::uint64_t> answer = work();
    const double t1 = Now();
    return FromAnswer(answer, t1 - t0);
}

// Time for an in-process row. glibc keeps small freed blocks in "fast" bins that the next large
// request consolidates first: a row that frees a million nodes would make the next row pay for that.
// One request of a size served from the heap's large bins does the consolidation untimed (freed memory
// stays with the process, so no row is charged for fresh pages either).
template <class F> Sample Fresh(F&& work) {
    // The volatile pointer keeps the compiler from dropping an allocation that is freed unused. At
    // 64 KiB the request stays below glibc's default threshold for mapping a block separately, so
    // it is served from the heap.
    void* volatile block = std::malloc(64 * 1024);
    std::free(block);
    return Time(std::forward<F>(work));
}

// The median of the figures and the lowest and highest of them.
struct Spread {
    double median = NAN, low = NAN, high = NAN;
    std::size_t rounds = 0;
};

Spread SpreadOf(std::vector<double> v) {
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return !std::isfinite(x); }), v.end());
    Spread s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    s.low = v.front(), s.high = v.back(), s.rounds = n;
    return s;
}

double Median(const std::vector<double>& v) { return SpreadOf(v).median; }

// Per-measurement cost in the row's unit basis: seconds per call, per node or per operation.
double Cost(const Row& row, int side, const Sample& s) {
    const bool whole = row.unit == Unit::kTime || row.unit == Unit::kInstructions;
    return whole ? s.amount : s.amount / row.work[static_cast<std::size_t>(side)];
}

// The side's figure in each round, NaN where the round has none: the cost, or in a growth row the cost
// per node at the larger size over the cost per node at the smaller.
std::vector<double> PerRound(const Row& row, int side) {
    std::vector<double> v;
    if (row.Growth()) {
        const auto small = PerRound(*row.small, side);
        const auto large = PerRound(*row.large, side);
        for (std::size_t r = 0; r < std::min(small.size(), large.size()); ++r)
            v.push_back(small[r] > 0 ? large[r] / small[r] / row.sizeRatio : NAN);
        return v;
    }
    for (const Sample& s : row.samples[static_cast<std::size_t>(side)])
        v.push_back(s.status == Status::kOk ? Cost(row, side, s) : NAN);
    return v;
}

// Nimbrel's figure over the other side's in the same round, over the rounds.
Spread RatioOf(const Row& row, int other) {
    const std::vector<double> a = PerRound(row, kNimbrel), b = PerRound(row, other);
    std::vector<double> ratios;
    for (std::size_t r = 0; r < std::min(a.size(), b.size()); ++r)
        if (b[r] > 0) ratios.push_back(a[r] / b[r]);
    return SpreadOf(ratios);
}

Spread PeakRatio(const Row& row) {
    std::vector<double> ratios;
    const auto& a = row.samples[kNimbrel];
    const auto& b = row.samples[kLibxml2];
    for (std::size_t r = 0; r < std::min(a.size(), b.size()); ++r)
        if (a[r].peakKb > 0 && b[r].peakKb > 0)
            ratios.push_back(static_cast<double>(a[r].peakKb) / static_cast<double>(b[r].peakKb));
    return SpreadOf(ratios);
}

// The side the row's target compares Nimbrel with.
int PeerOf(const Row& row) { return row.goal == Goal::kVsPugixml ? kPugixml : kLibxml2; }

// Whether the row meets its target; nullopt when it has none or lacks the figures.
std::optional<bool> Met(const Row& row) {
    switch (row.goal) {
    case Goal::kNone:
        return std::nullopt;
    case Goal::kVsLibxml2:
    case Goal::kVsPugixml:
    case Goal::kGrowth: {
        const double value = RatioOf(row, PeerOf(row)).median;
        const double peak = row.rssLimit > 0 ? PeakRatio(row).median : 0;
        if (std::isnan(value) || std::isnan(peak)) return std::nullopt;
        return value <= row.limit && peak <= row.rssLimit;
    }
    case Goal::kRate: {
        const double cost = Median(PerRound(row, kNimbrel));
        if (std::isnan(cost)) return std::nullopt;
        return 1.0 / cost / 1e9 >= row.limit;
    }
    case Goal::kLinear: {
        const double value = Median(PerRound(row, kNimbrel));
        if (std::isnan(value)) return std::nullopt;
        return value <= row.limit;
    }
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------------
// Formatting

std::string Format(const char* fmt, double v) {
    // The format must hold exactly one conversion, for a double. Text beyond 63 characters would
    // be cut off.
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

std::string Duration(double s) {
    // A NaN is what Median returns when no round gave a figure. Below, the number of decimals
    // shrinks as the value grows, to keep about three digits: 0.25 s prints as "250 ms", 0.025 s
    // as "25.0 ms" and 0.0025 s as "2.50 ms".
    if (std::isnan(s)) return "—";
    if (s >= 1) return Format("%.2f s", s);
    if (s >= 1e-3) return Format(s >= 0.1 ? "%.0f ms" : s >= 0.01 ? "%.1f ms" : "%.2f ms", s * 1e3);
    if (s >= 1e-6) return Format("%.1f µs", s * 1e6);
    return Format("%.1f ns", s * 1e9);
}

std::string Grouped(std::uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes where the number of digits still to come is a multiple of three. For
        // 1234567 that holds at i = 1 (six left) and i = 4 (three left), giving 1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string Instructions(double n) {
    if (n >= 1e7) return Grouped(static_cast<std::uint64_t>(std::llround(n / 1e6))) + " M";
    if (n >= 1e4) return Grouped(static_cast<std::uint64_t>(std::llround(n / 1e3))) + " k";
    return Grouped(static_cast<std::uint64_t>(std::llround(n)));
}

// A document's size as the rows name it.
std::string SizeOf(const std::string& path) {
    const auto bytes = static_cast<double>(FileSize(path));
    if (bytes >= 1e9) return Format("%.2f GB", bytes / 1e9);
    if (bytes >= 1e6) return Format("%.0f MB", bytes / 1e6);
    return Format("%.0f kB", bytes / 1e3);
}

std::string Times(double r) { return Format(r >= 10 ? "%.0fx" : "%.2fx", r); }

std::string Cell(const Row& row, int side) {
    const auto& samples = row.samples[static_cast<std::size_t>(side)];
    if (row.Growth()) {
        const double v = Median(PerRound(row, side));
        return std::isnan(v) ? "—" : Format("%.2fx", v);
    }
    const bool any =
        std::any_of(samples.begin(), samples.end(), [](const Sample& s) { return s.status != Status::kUnsupported; });
    if (!any) return "—";
    const double c = Median(PerRound(row, side));
    if (std::isnan(c)) return "failed";
    switch (row.unit) {
    case Unit::kTime:
        return Duration(c);
    case Unit::kPerCall:
        return Format(c * 1e9 >= 100 ? "%.0f ns" : "%.1f ns", c * 1e9);
    case Unit::kPerNode:
        return Duration(c * row.work[static_cast<std::size_t>(side)]) + Format(" (%.1f ns/node)", c * 1e9);
    case Unit::kRate:
        return Format("%.2f GB/s", 1.0 / c / 1e9);
    case Unit::kInstructions:
        return Instructions(c);
    }
    return "—";
}

// The median ratio, with the lowest and highest of the rounds in brackets when there are several.
std::string SpreadCell(const Spread& s) {
    if (std::isnan(s.median)) return "—";
    if (s.rounds < 2) return Times(s.median);
    return Times(s.median) + " (" + Format(s.low >= 10 ? "%.0f" : "%.2f", s.low) + "–" +
           Format(s.high >= 10 ? "%.0f" : "%.2f", s.high) + ")";
}

std::string RatioCell(const Row& row, int other) {
    // A growth row compares with libxml2's growth; pugixml's stands in its own column.
    if (row.Growth() && other != kLibxml2) return "";
    return SpreadCell(RatioOf(row, other));
}

// The median peak of the three sides in one cell, or an empty cell when no side has a peak, as
// with rows run in this process.
std::string PeakCell(const Row& row) {
    std::array<std::string, kSides> parts;
    bool any = false;
    for (int side = 0; side < kSides; ++side) {
        std::vector<double> v;
        for (const Sample& s : row.samples[static_cast<std::size_t>(side)])
            if (s.peakKb > 0 && s.status == Status::kOk) v.push_back(static_cast<double>(s.peakKb));
        // The peaks are in the kernel's 1024-byte units; the division gives the next unit up, and
        // the cast drops the fraction.
        parts[static_cast<std::size_t>(side)] = v.empty() ? "—" : Grouped(static_cast<std::uint64_t>(Median(v) / 1024));
        any = any || !v.empty();
    }
    return any ? parts[0] + " / " + parts[1] + " / " + parts[2] + " MB" : "";
}

std::string MetCell(const Row& row) {
    if (row.goal == Goal::kNone) return "";
    const std::optional<bool> met = Met(row);
    if (!met) return "—";
    std::string cell = *met ? "yes" : "**no**";
    if (row.rssLimit > 0) cell += " (memory " + Times(PeakRatio(row).median) + ")";
    return cell;
}

// The table's name without its Markdown.
std::string Plain(const std::string& name) {
    std::string out;
    for (char c : name)
        if (c != '`') out += c;
    return out;
}

// One line per row that has a ratio against its peer, for the chart: label, median, lowest, highest,
// the target's limit ("-" when the target is no ratio against that peer), and met (1, 0, or -1 for no
// target). Tab-separated; the memory row charts its memory ratio.
void WriteChartData(const std::vector<Row*>& rows, const std::string& path) {
    std::ofstream out(path);
    for (const Row* row : rows) {
        const bool memory = row->rssLimit > 0;
        const int peer = PeerOf(*row);
        const Spread s = memory ? PeakRatio(*row) : RatioOf(*row, peer);
        if (std::isnan(s.median)) continue;
        double limit = NAN;
        if (memory)
            limit = row->rssLimit;
        else if (row->goal == Goal::kVsLibxml2 || row->goal == Goal::kVsPugixml || row->goal == Goal::kGrowth)
            limit = row->limit;
        // Coloured by the target only when the target is this ratio.
        const std::optional<bool> met = std::isfinite(limit) ? Met(*row) : std::nullopt;
        std::string label = row->label.empty() ? Plain(row->name) : row->label;
        if (peer == kPugixml) label += " [pugixml]";
        out << label << '\t' << s.median << '\t' << s.low << '\t' << s.high << '\t'
            << (std::isfinite(limit) ? Format("%g", limit) : "-") << '\t' << (met ? (*met ? 1 : 0) : -1) << '\n';
    }
}

// The sides' answers in one round must agree (number of nodes selected, values read, ...).
void CheckAgreement(const std::vector<Row*>& rows) {
    for (const Row* row : rows) {
        if (row->Growth()) continue;
        const std::size_t rounds = row->samples[kNimbrel].size();
        for (std::size_t r = 0; row->compare && r < rounds; ++r) {
            std::optional<std::uint64_t> first;
            for (int side = 0; side < kSides; ++side) {
                const auto& v = row->samples[static_cast<std::size_t>(side)];
                if (r >= v.size() || v[r].status != Status::kOk) continue;
                if (!first)
                    first = v[r].check;
                else if (*first != v[r].check)
                    std::fprintf(stderr, "warning: %s, round %zu: %s answers %llu, the first side %llu\n",
                                 row->name.c_str(), r + 1, kSideNames[side],
                                 static_cast<unsigned long long>(v[r].check), static_cast<unsigned long long>(*first));
            }
        }
        for (int side = 0; side < kSides; ++side)
            for (const Sample& s : row->samples[static_cast<std::size_t>(side)])
                if (s.status == Status::kFailed) {
                    std::fprintf(stderr, "warning: %s failed in %s\n", row->name.c_str(), kSideNames[side]);
                    break;
                }
    }
}

// Every round's figures, for a closer look at a row.
void Dump(const std::vector<Row*>& rows) {
    for (const Row* row : rows) {
        if (row->Growth()) continue;
        std::fprintf(stderr, "%s\n", row->name.c_str());
        for (int side = 0; side < kSides; ++side) {
            std::fprintf(stderr, "  %-8s", kSideNames[side]);
            for (const Sample& x : row->samples[static_cast<std::size_t>(side)]) {
                if (x.status != Status::kOk)
                    std::fprintf(stderr, " %12s", x.status == Status::kFailed ? "failed" : "-");
                else if (row->unit == Unit::kInstructions)
                    std::fprintf(stderr, " %12.0f", x.amount);
                else if (row->unit == Unit::kTime)
                    std::fprintf(stderr, " %10.3fms", x.amount * 1e3);
                else
                    std::fprintf(stderr, " %10.1fns", Cost(*row, side, x) * 1e9);
                if (x.peakKb > 0 && x.status == Status::kOk) std::fprintf(stderr, " %5ldMB", x.peakKb / 1024);
            }
            std::fprintf(stderr, "\n");
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// The machine

std::string ReadFile(const std::string& path) {
    // Reads until the stream ends instead of asking for the size, since files under /proc report a
    // size of 0. A file that cannot be opened gives an empty string.
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The text after the colon on the first line that contains key: from "VmHWM:   1234 kB" the key
// "VmHWM" gives "1234 kB". A missing key gives an empty string, which atol and atof read as 0.
std::string Field(const std::string& text, const std::string& key) {
    const std::size_t at = text.find(key);
    if (at == std::string::npos) return "";
    std::size_t i = text.find(':', at);
    if (i == std::string::npos) return "";
    ++i;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    // When the last line has no line break, find returns npos and substr takes everything up to
    // the end.
    return text.substr(i, text.find('\n', i) - i);
}

std::string Machine() {
    const std::string cpu = Field(ReadFile("/proc/cpuinfo"), "model name");
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    // MemTotal is given in kB, so dividing by 1024 twice gives GiB; atof stops at the unit after
    // the number.
    const double memGb = std::atof(Field(ReadFile("/proc/meminfo"), "MemTotal").c_str()) / 1024 / 1024;
    utsname u{};
    uname(&u);
    char buf[512];
    // The compiler and library versions are those of the headers this program was built with; the
    // kernel release is read at run time.
    std::snprintf(buf, sizeof buf,
                  "Machine: %s, %ld cores, %.0f GiB memory; Linux %s; GCC %s; libxml2 %s, libxslt %s, pugixml %d.%d",
                  cpu.empty() ? "unknown CPU" : cpu.c_str(), cores, memGb, u.release, __VERSION__,
                  LIBXML_DOTTED_VERSION, LIBXSLT_DOTTED_VERSION, PUGIXML_VERSION / 1000, PUGIXML_VERSION % 1000 / 10);
    return buf;
}

// ---------------------------------------------------------------------------------------------------
// The large document's processes

enum class Op : int {
    kOpen,
    kPrepare,
    // The three select operations must stay consecutive and in the order of kQueries: ServeLarge
    // gets the query's index by subtracting kSelect0.
    kSelect0,
    kSelect1,
    kSelect2,
    kWalk,
    kWalkMedium,
    kSave,
    kSaveFormatted,
    kClose,
    kQuit
};

// Sent through the pipe as raw bytes. That works because a fork of the same program reads it with
// the same layout. The default status 0 is Status::kOk, so an untouched Reply serves as a plain
// acknowledgement.
struct Reply {
    int status = 0; // Status
    double seconds = 0;
    long peakKb = -1;
    std::uint64_t check = 0;
};

// A pipe may take fewer bytes than offered, so this goes on until all are written. An interrupted
// call is repeated; an error gives false, possibly after part of the data has gone out.
bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n, size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Waits until size bytes have arrived. End of file also gives false, which is how the parent
// notices that a child died before it replied.
bool ReadAll(int fd, void* data, std::size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n, size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Resets the peak resident memory of this process to its current size (Linux 4.0 and later).
void ResetPeak() {
    // Writing 5 to clear_refs makes the kernel restart VmHWM from the current resident size. If
    // the file cannot be opened the old peak stays, and the next reading would include earlier
    // operations.
    const int fd = ::open("/proc/self/clear_refs", O_WRONLY);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t n = ::write(fd, "5", 1);
    ::close(fd);
}

// VmHWM is the highest resident size since the last reset, in kB. If it cannot be read the result
// is 0, which the memory figures take as no measurement.
long PeakKb() { return std::atol(Field(ReadFile("/proc/self/status"), "VmHWM").c_str()); }

// The files the child processes read and write. Each side has its own output files, so no side
// overwrites another's.
struct LargePaths {
    std::string document, medium;
    std::array<std::string, kSides> save, saveFormatted;
};

[[noreturn]] void ServeLarge(SideId id, bool defaultParse, int in, int out, const LargePaths& paths) {
    std::unique_ptr<LargeSide> side = id == kNimbrel   ? MakeNimbrelLarge()
                                      : id == kLibxml2 ? MakeLibxml2Large(defaultParse)
                                                       : MakePugixmlLarge();
    Op op{};
    while (ReadAll(in, &op, sizeof op) && op != Op::kQuit) {
        if (op == Op::kPrepare) {
            side->Prepare(paths.medium);
            const Reply reply;
            if (!WriteAll(out, &reply, sizeof reply)) break;
            continue;
        }
        ResetPeak();
        Sample s = Time([&]() -> std::optional<std::uint64_t> {
            switch (op) {
            case Op::kOpen:
                return side->Open(paths.document);
            case Op::kSelect0:
            case Op::kSelect1:
            case Op::kSelect2:
                return side->Select(static_cast<int>(op) - static_cast<int>(Op::kSelect0));
            case Op::kWalk:
                return side->Walk();
            case Op::kWalkMedium:
                return side->WalkMedium();
            case Op::kSave:
                return side->Save(paths.save[id]);
            case Op::kSaveFormatted:
                return side->SaveFormatted(paths.saveFormatted[id]);
            case Op::kClose:
                return side->Close();
            default:
                return std::nullopt;
            }
        });
        const Reply reply{static_cast<int>(s.status), s.amount, PeakKb(), s.check};
        if (!WriteAll(out, &reply, sizeof reply)) break;
    }
    // The process ends without freeing what the side holds: that is not timed, and exiting is faster.
    side.release();
    ::_exit(0);
}

class LargeProcess {
public:
    LargeProcess(SideId id, bool defaultParse, const LargePaths& paths) {
        // The parent sends operations through down and gets replies through up. Index 0 is the
        // reading end, index 1 the writing end.
        int down[2], up[2];
        // A constructor that gives up leaves m_pid at -1; the object can still be used, but its
        // Run calls return failed samples.
        if (::pipe(down) != 0) return;
        if (::pipe(up) != 0) {
            ::close(down[0]);
            ::close(down[1]);
            return;
        }
        // fork copies unwritten stdio buffers. Emptying them first leaves the child no second copy
        // of the parent's output.
        std::fflush(nullptr);
        // If fork fails, m_pid is -1 and the parent's path below is taken, with the same result as
        // a failed pipe.
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(down[1]);
            ::close(up[0]);
            // Does not return, so the child cannot reach the parent's code below. Each process
            // closes the ends it does not use; the parent must not keep up[1], or it would see no
            // end of file when the child dies.
            ServeLarge(id, defaultParse, down[0], up[1], paths);
        }
        ::close(down[0]);
        ::close(up[1]);
        m_in = up[0];
        m_out = down[1];
    }
    // The order matters: the child is told to quit while the pipe is still open, then waited for,
    // which also removes its process entry, and the descriptors are closed last.
    ~LargeProcess() {
        const Op quit = Op::kQuit;
        if (m_pid > 0) {
            WriteAll(m_out, &quit, sizeof quit);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        if (m_out >= 0) ::close(m_out);
        if (m_in >= 0) ::close(m_in);
    }
    // A copy would end the same child and close the same descriptors a second time.
    LargeProcess(const LargeProcess&) = delete;
    LargeProcess& operator=(const LargeProcess&) = delete;

    Sample Run(Op op) {
        Reply reply;
        Sample s;
        s.status = Status::kFailed;
        if (m_pid <= 0 || !WriteAll(m_out, &op, sizeof op) || !ReadAll(m_in, &reply, sizeof reply)) return s;
        s.status = static_cast<Status>(reply.status);
        s.amount = reply.seconds;
        s.peakKb = reply.peakKb;
        s.check = reply.check;
        return s;
    }

private:
    pid_t m_pid = -1;
    int m_in = -1, m_out = -1;
};

// ---------------------------------------------------------------------------------------------------
// The run

struct Options {
    std::string data = "bench/data";
    std::string big, medium, small, stylesheet;
    std::string huge;   // the gigabyte document, when its rows are run
    int hugeRounds = 5; // its rows take minutes per round
    int rounds = 7;
    std::string valgrind; // counts instructions when set
    std::string chart;    // where the chart's data goes, when set
    bool quick = false;
    bool keep = false;
    bool verbose = false;
    bool large = true;           // run the large document's rows
    bool local = true;           // run the in-process rows
    // Spread over the slices in RunLocal: with 8 slices, 0.03 s means 3.75 ms each.
    double perCallTarget = 0.03; // seconds one per-call measurement should last
};

// The table's rows, in its order.
struct Table {
    std::vector<std::unique_ptr<Row>> rows;
    Row *countOpen, *countSave;
    Row *open, *openSame, *close, *save, *saveFormatted;
    std::array<Row*, 3> select;
    std::vector<Row*> perCall; // one per entry of kPerCallRows
    Row *walkMedium, *walkLarge, *walkScale;
    Row *remove10, *remove100, *removeScale;
    Row *encode, *decode, *transform;
    // The gigabyte document's rows and the per-record comparisons with the large document's.
    struct Huge {
        // These stay null until AddHuge is called. NameWalks tests walk to find out whether the
        // rows exist.
        Row *open = nullptr, *openSame = nullptr, *close = nullptr, *save = nullptr, *saveFormatted = nullptr,
            *walk = nullptr;
        std::array<Row*, 3> select{};
        std::vector<Row*> linear;
    } huge;

    // Appends a row and returns its address, so that the caller can set what the parameters leave
    // out, such as rssLimit or the rows of a linear comparison.
    Row* Add(std::string name, Unit unit, Goal goal, double limit, std::string target, bool compare = true) {
        rows.push_back(std::make_unique<Row>());
        Row& r = *rows.back();
        r.name = std::move(name), r.unit = unit, r.goal = goal, r.limit = limit, r.target = std::move(target);
        r.compare = compare;
        return &r;
    }

    Table(const std::string& bigSize, const std::string& mediumSize) {
        countOpen = Add("`Open` " + mediumSize + ", instructions against `xmlReadFile` with Nimbrel's options",
                        Unit::kInstructions, Goal::kVsLibxml2, 1.0, "≤ 1.0x `xmlReadFile`", false);
        countOpen->label = "Open " + mediumSize + ", instructions";
        countSave = Add("`Save` " + mediumSize + ", instructions against `xmlSaveFile`", Unit::kInstructions,
                        Goal::kNone, 0, "", false);
        countSave->label = "Save " + mediumSize + ", instructions";
        open = Add("`Open` " + bigSize + ", memory against libxml2's default options", Unit::kTime, Goal::kVsLibxml2,
                   INFINITY, "memory ≤ 0.8x `xmlReadFile(path, NULL, 0)`");
        open->rssLimit = 0.8;
        open->label = "Open " + bigSize + ", peak memory against default options";
        openSame = Add("`Open` " + bigSize + ", time against `xmlReadFile` with Nimbrel's options", Unit::kTime,
                       Goal::kVsLibxml2, 1.0, "≤ 1.0x `xmlReadFile`");
        openSame->label = "Open " + bigSize;
        close = Add("`Close` of that document", Unit::kTime, Goal::kVsLibxml2, 1.1, "≤ 1.1x `xmlFreeDoc`");
        close->label = "Close " + bigSize;
        save = Add("`Save` " + bigSize, Unit::kTime, Goal::kVsLibxml2, 1.1, "≤ 1.1x `xmlSaveFile` + `fsync`", false);
        saveFormatted = Add("`SaveWithFormatted` ISO-8859-1, " + bigSize, Unit::kTime, Goal::kVsLibxml2, 1.0,
                            "≤ 1.0x `xmlSaveFormatFileEnc` + `fsync`", false);
        for (int q = 0; q < 3; ++q)
            select[static_cast<std::size_t>(q)] =
                Add(std::string("`SelectNodes` `") + kQueries[q] + "`" + (q == 2 ? " (registered prefix)" : ""),
                    Unit::kTime, Goal::kVsLibxml2, 1.1, "≤ 1.1x libxml2");
        for (const PerCallRow& c : kPerCallRows)
            perCall.push_back(Add(std::string(c.operation) + ", per call", Unit::kPerCall, Goal::kVsPugixml, 3.0,
                                  std::string("≤ 3x pugixml ") + c.peer));
        walkMedium = Add("walk: medium document", Unit::kPerNode, Goal::kVsLibxml2, 2.0, "≤ 2x libxml2 loop");
        walkLarge = Add("walk: large document", Unit::kPerNode, Goal::kVsLibxml2, 2.0, "≤ 2x libxml2 loop");
        walkScale =
            Add("walk: cost per record, large / medium", Unit::kTime, Goal::kLinear, 1.5, "linear (≤ 1.5x per node)");
        walkScale->small = walkMedium, walkScale->large = walkLarge;
        remove10 = Add("`RemoveChildren` 10,000 children", Unit::kPerNode, Goal::kVsLibxml2, 2.0, "≤ 2x libxml2 loop");
        remove100 =
            Add("`RemoveChildren` 100,000 children", Unit::kPerNode, Goal::kVsLibxml2, 2.0, "≤ 2x libxml2 loop");
        removeScale = Add("`RemoveChildren`: cost per child, 100,000 / 10,000", Unit::kTime, Goal::kLinear, 1.5,
                          "linear (≤ 1.5x per node)");
        removeScale->small = remove10, removeScale->large = remove100;
        removeScale->label = "RemoveChildren: growth per child, 100,000 / 10,000";
        encode = Add("`Base64Encode` 10 MB", Unit::kRate, Goal::kRate, 1.0, "≥ 1 GB/s", false);
        decode = Add("`Base64Decode` 10 MB", Unit::kRate, Goal::kRate, 1.0, "≥ 1 GB/s");
        transform = Add("`TransformToFile` " + mediumSize, Unit::kTime, Goal::kVsLibxml2, 1.0,
                        "≤ 1.0x `xsltApplyStylesheet` + `xsltSaveResultToFile` + `fsync`", false);
    }

    void AddHuge(const std::string& size) {
        Huge& h = huge;
        h.open = Add("`Open` " + size + ", memory against libxml2's default options", Unit::kTime, Goal::kVsLibxml2,
                     INFINITY, "memory ≤ 0.8x `xmlReadFile(path, NULL, 0)`");
        h.open->rssLimit = 0.8;
        h.open->label = "Open " + size + ", peak memory against default options";
        h.openSame = Add("`Open` " + size + ", time against `xmlReadFile` with Nimbrel's options", Unit::kTime,
                         Goal::kVsLibxml2, 1.0, "≤ 1.0x `xmlReadFile`");
        h.openSame->label = "Open " + size;
        h.close = Add("`Close` of that document", Unit::kTime, Goal::kVsLibxml2, 1.0, "≤ 1.0x `xmlFreeDoc`");
        h.close->label = "Close " + size;
        h.save = Add("`Save` " + size, Unit::kTime, Goal::kVsLibxml2, 1.0, "≤ 1.0x `xmlSaveFile` + `fsync`", false);
        h.saveFormatted = Add("`SaveWithFormatted` ISO-8859-1, " + size, Unit::kTime, Goal::kVsLibxml2, 1.0,
                              "≤ 1.0x `xmlSaveFormatFileEnc` + `fsync`", false);
        for (int q = 0; q < 3; ++q)
            h.select[static_cast<std::size_t>(q)] =
                Add(std::string("`SelectNodes` `") + kQueries[q] + "`, " + size, Unit::kTime, Goal::kNone, 0, "");
        h.walk = Add("walk: huge document", Unit::kPerNode, Goal::kVsLibxml2, 2.0, "≤ 2x libxml2 loop");
        // Open and the two saves grow no faster than libxml2's own calls on the same machine in the same run
        // (both sides pay the kernel's page zeroing and write-back, which grow faster than the document);
        // the others are to grow linearly.
        const std::array<std::pair<Row*, Row*>, 8> pairs = {{{openSame, h.openSame},
                                                             {save, h.save},
                                                             {close, h.close},
                                                             {saveFormatted, h.saveFormatted},
                                                             {select[0], h.select[0]},
                                                             {select[1], h.select[1]},
                                                             {select[2], h.select[2]},
                                                             {walkLarge, h.walk}}};
        for (const auto& [smaller, larger] : pairs) {
            const bool againstLibxml2 = smaller == openSame || smaller == save || smaller == saveFormatted;
            Row* r = againstLibxml2 ? Add("", Unit::kTime, Goal::kGrowth, 1.1, "growth ≤ 1.1x libxml2's")
                                    : Add("", Unit::kTime, Goal::kLinear, 1.2, "linear (≤ 1.2x per record)");
            r->small = smaller, r->large = larger;
            h.linear.push_back(r);
        }
    }

    // A walk row counts its nodes in its answer.
    static void TakeNodeCount(Row& row) {
        // The last successful sample sets the count. A side without one keeps its work of 1.
        for (int s = 0; s < kSides; ++s)
            for (const Sample& x : row.samples[static_cast<std::size_t>(s)])
                if (x.status == Status::kOk) row.work[static_cast<std::size_t>(s)] = static_cast<double>(x.check);
    }

    void NameWalks() {
        const auto medium = static_cast<std::uint64_t>(walkMedium->work[kLibxml2]);
        const auto large = static_cast<std::uint64_t>(walkLarge->work[kLibxml2]);
        if (medium > 1) walkMedium->name = "walk: `GetChildren` + `[]`, " + Grouped(medium) + " records";
        if (large > 1) walkLarge->name = "walk: `GetChildren` + `[]`, " + Grouped(large) + " records";
        if (medium > 1 && large > 1) {
            walkScale->name = "walk: cost per record, " + Grouped(large) + " / " + Grouped(medium);
            walkScale->label = "walk: growth per record, " + Grouped(large) + " / " + Grouped(medium);
        }
        if (!huge.walk) return;
        const auto records = static_cast<std::uint64_t>(huge.walk->work[kLibxml2]);
        if (records > 1) huge.walk->name = "walk: `GetChildren` + `[]`, " + Grouped(records) + " records";
        for (Row* r : huge.linear) {
            // Time rows compare whole operations: per record, the huge document does records / large times
            // the work; the walk's rows count their records themselves.
            if (r->large->unit == Unit::kTime && records > 1 && large > 1)
                r->sizeRatio = static_cast<double>(records) / static_cast<double>(large);
            std::string what = r->large->name.substr(0, r->large->name.find('`', 1) + 1);
            if (r->large == huge.walk) what = "walk";
            if (r->large == huge.saveFormatted) what = "`SaveWithFormatted`";
            for (int q = 0; q < 3; ++q)
                if (r->large == huge.select[static_cast<std::size_t>(q)])
                    what = std::string("`SelectNodes` `") + kQueries[q] + "`";
            r->name = what + ": cost per record, " + Grouped(records) + " / " + Grouped(large);
            r->label = Plain(what) + ": growth per record, " + Grouped(records) + " / " + Grouped(large);
        }
    }
};

// Stores a copy of the sample. The returned reference holds until the next sample is added to the
// same row and side.
Sample& Add(Row* row, int side, const Sample& s) {
    auto& v = row->samples[static_cast<std::size_t>(side)];
    v.push_back(s);
    return v.back();
}

// The sides' order in a round: forwards, then backwards (Nimbrel libxml2 pugixml, pugixml libxml2
// Nimbrel, ...), so that of any two sides each runs first in every other round.
std::array<int, kSides> Order(int round) {
    if (round % 2) return {kPugixml, kLibxml2, kNimbrel};
    return {kNimbrel, kLibxml2, kPugixml};
}

// Instructions of Open and Save on the medium document, Nimbrel's and libxml2's. They do not change
// from run to run, so one round is enough.
void RunCounts(const Options& opt, Table& t) {
    const std::string outDir = opt.data + "/out";
    for (const auto& [op, row] : {std::pair{Counted::kOpen, t.countOpen}, std::pair{Counted::kSave, t.countSave}})
        for (const int s : {kNimbrel, kLibxml2}) {
            std::fprintf(stderr, "counting the instructions of %s's %s under callgrind\n", kSideNames[s],
                         op == Counted::kOpen ? "Open" : "Save");
            const double n = CountInstructions(opt.valgrind, static_cast<SideId>(s), op, opt.medium, outDir);
            Sample x;
            x.status = n >= 0 ? Status::kOk : Status::kFailed;
            x.amount = n;
            Add(row, s, x);
        }
}

// The large document's rows (and the medium document's walk, so that both walks run in the same kind of
// process). Each round starts new processes, so no round inherits another's memory.
void RunLarge(const Options& opt, Table& t) {
    LargePaths paths;
    paths.document = opt.big;
    paths.medium = opt.medium;
    const std::string outDir = opt.data + "/out";
    for (int s = 0; s < kSides; ++s) {
        paths.save[static_cast<std::size_t>(s)] = outDir + "/save-" + kSideNames[s] + ".xml";
        paths.saveFormatted[static_cast<std::size_t>(s)] = outDir + "/formatted-" + kSideNames[s] + ".xml";
    }
    const std::array<std::pair<Op, Row*>, 8> ops = {{{Op::kSelect0, t.select[0]},
                                                     {Op::kSelect1, t.select[1]},
                                                     {Op::kSelect2, t.select[2]},
                                                     {Op::kWalkMedium, t.walkMedium},
                                                     {Op::kWalk, t.walkLarge},
                                                     {Op::kSave, t.save},
                                                     {Op::kSaveFormatted, t.saveFormatted},
                                                     {Op::kClose, t.close}}};
    for (int round = 0; round < opt.rounds; ++round) {
        std::fprintf(stderr, "large document, round %d of %d\n", round + 1, opt.rounds);
        const std::array<int, kSides> order = Order(round);
        // libxml2's default tree keeps the blank text between elements: it serves the memory row only, in
        // a process of its own that ends before the others start. Every other row works on the tree
        // Nimbrel holds, which libxml2 gives with Nimbrel's options.
        {
            LargeProcess defaults(kLibxml2, true, paths);
            Add(t.open, kLibxml2, defaults.Run(Op::kOpen));
        }
        std::array<std::unique_ptr<LargeProcess>, kSides> procs;
        for (int s = 0; s < kSides; ++s)
            procs[static_cast<std::size_t>(s)] = std::make_unique<LargeProcess>(static_cast<SideId>(s), false, paths);
        for (int s : order) {
            const Sample x = procs[static_cast<std::size_t>(s)]->Run(Op::kOpen);
            Add(t.openSame, s, x);
            if (s != kLibxml2) Add(t.open, s, x);
        }
        for (int s : order) procs[static_cast<std::size_t>(s)]->Run(Op::kPrepare);
        for (const auto& [op, row] : ops)
            for (int s : order) Add(row, s, procs[static_cast<std::size_t>(s)]->Run(op));
    }
    Table::TakeNodeCount(*t.walkMedium);
    Table::TakeNodeCount(*t.walkLarge);
}

// MemAvailable is in kB. If it cannot be read the result is 0, which counts as too little memory.
long AvailableMb() { return std::atol(Field(ReadFile("/proc/meminfo"), "MemAvailable").c_str()) / 1024; }

// The gigabyte document's rows. One process holds that document at a time (each side's tree takes
// gigabytes), so the sides take turns per round instead of per operation, in an order that alternates.
void RunHuge(const Options& opt, Table& t) {
    LargePaths paths;
    paths.document = opt.huge;
    paths.medium = opt.small; // Prepare opens it; the huge rows do not walk it
    const std::string outDir = opt.data + "/out";
    for (int s = 0; s < kSides; ++s) {
        paths.save[static_cast<std::size_t>(s)] = outDir + "/save-" + kSideNames[s] + ".xml";
        paths.saveFormatted[static_cast<std::size_t>(s)] = outDir + "/formatted-" + kSideNames[s] + ".xml";
    }
    const Table::Huge& h = t.huge;
    const std::array<std::pair<Op, Row*>, 7> ops = {{{Op::kSelect0, h.select[0]},
                                                     {Op::kSelect1, h.select[1]},
                                                     {Op::kSelect2, h.select[2]},
                                                     {Op::kWalk, h.walk},
                                                     {Op::kSave, h.save},
                                                     {Op::kSaveFormatted, h.saveFormatted},
                                                     {Op::kClose, h.close}}};
    // libxml2's default tree of a document takes about 14 times its size; a round waits for memory other
    // work on the machine may be holding, and is skipped when it stays short.
    const long needMb = static_cast<long>(static_cast<double>(FileSize(opt.huge)) * 15 / (1 << 20)) + 256;
    auto enoughMemory = [needMb] {
        for (int i = 0; i < 30; ++i) {
            if (AvailableMb() >= needMb) return true;
            ::sleep(10);
        }
        std::fprintf(stderr, "huge document: less than %ld MB of memory available, round skipped\n", needMb);
        return false;
    };
    for (int round = 0; round < opt.hugeRounds; ++round) {
        for (int s : Order(round)) {
            std::fprintf(stderr, "huge document, round %d of %d, %s\n", round + 1, opt.hugeRounds, kSideNames[s]);
            if (!enoughMemory()) return;
            auto proc = std::make_unique<LargeProcess>(static_cast<SideId>(s), true, paths);
            Add(h.open, s, proc->Run(Op::kOpen));
            if (s == kLibxml2) {
                proc.reset();
                if (!enoughMemory()) return;
                proc = std::make_unique<LargeProcess>(kLibxml2, false, paths);
                Add(h.openSame, s, proc->Run(Op::kOpen));
            } else {
                Add(h.openSame, s, h.open->samples[static_cast<std::size_t>(s)].back());
            }
            proc->Run(Op::kPrepare);
            for (const auto& [op, row] : ops) Add(row, s, proc->Run(op));
            proc.reset();
            // The two gigabytes the saves wrote go before the next side opens: left in the page cache, they
            // cost that side's Open the kernel's reclaim (an eighth to a fifth more time), which the Open of
            // libxml2's second process (after the first freed its tree) never paid. The last round's stay
            // with --keep-output.
            if (!opt.keep || round + 1 < opt.hugeRounds)
                for (const std::string* file :
                     {&paths.save[static_cast<std::size_t>(s)], &paths.saveFormatted[static_cast<std::size_t>(s)]})
                    std::remove(file->c_str());
        }
    }
    Table::TakeNodeCount(*h.walk);
}

// One element with numbered children. The longest child for the sizes used here, "<c>99999</c>",
// has 12 characters, so reserving 16 for each avoids growing the string in the loop.
std::string WideXml(int children) {
    std::string xml = "<wide>";
    xml.reserve(static_cast<std::size_t>(children) * 16 + 16);
    for (int i = 0; i < children; ++i) xml += "<c>" + std::to_string(i) + "</c>";
    return xml + "</wide>";
}

// Repeatable pseudo-random bytes: the fixed start value gives the same data in each run. It must
// not be zero, because shifts and exclusive-ors would then yield zeros for good.
std::vector<std::uint8_t> Binary(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    std::uint64_t x = 0x243F6A8885A308D3ull;
    for (auto& b : bytes) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return bytes;
}

// The rows timed in this process, on the small and medium documents and on built elements.
int RunLocal(const Options& opt, Table& t) {
    std::fprintf(stderr, "in-process rows: loading\n");
    std::array<std::unique_ptr<LocalSide>, kSides> local = {MakeNimbrelLocal(), MakeLibxml2Local(), MakePugixmlLocal()};
    auto side = [&](int s) { return local[static_cast<std::size_t>(s)].get(); };
    const std::vector<std::uint8_t> binary = Binary(10u << 20);
    const int wideSizes[2] = {10000, 100000};
    const std::string wideXml[2] = {WideXml(wideSizes[0]), WideXml(wideSizes[1])};
    int records = 0;
    for (int s = 0; s < kSides; ++s) {
        records = side(s)->LoadSmall(opt.small);
        side(s)->LoadMedium(opt.medium);
        side(s)->SetBinary(binary);
        side(s)->LoadStylesheet(opt.stylesheet);
        t.remove10->work[static_cast<std::size_t>(s)] = wideSizes[0];
        t.remove100->work[static_cast<std::size_t>(s)] = wideSizes[1];
        t.encode->work[static_cast<std::size_t>(s)] = static_cast<double>(binary.size());
        t.decode->work[static_cast<std::size_t>(s)] = static_cast<double>(binary.size());
    }
    if (records <= 0) return 0;

    // Passes per slice, found once per side so that a measurement (kSlices slices) lasts about perCallTarget.
    constexpr int kSlices = 8;
    constexpr std::size_t kCalls = std::size(kPerCallRows);
    std::array<std::array<int, kSides>, kCalls> reps{};
    for (std::size_t k = 0; k < kCalls; ++k)
        for (int s = 0; s < kSides; ++s) {
            auto run = [&](int n) { return Time([&] { return (side(s)->*kPerCallRows[k].run)(n); }); };
            int n = 1;
            for (Sample x = run(n); x.status == Status::kOk && x.amount < opt.perCallTarget / kSlices && n < (1 << 24);
                 x = run(n))
                n *= 2;
            const Sample x = run(n);
            // Calls per pass: one per record, or as many as a walk answers it made.
            double calls = records;
            if (kPerCallRows[k].answerCountsCalls && x.status == Status::kOk)
                calls = static_cast<double>(x.check / static_cast<std::uint64_t>(n));
            if (x.status == Status::kOk && x.amount > 0)
                n = std::max(1, static_cast<int>(n * opt.perCallTarget / kSlices / x.amount));
            reps[k][static_cast<std::size_t>(s)] = n;
            t.perCall[k]->work[static_cast<std::size_t>(s)] = static_cast<double>(n) * calls * kSlices;
        }

    for (int round = 0; round < opt.rounds; ++round) {
        std::fprintf(stderr, "in-process rows, round %d of %d\n", round + 1, opt.rounds);
        const std::array<int, kSides> order = Order(round);
        // A per-call measurement is cut into slices taken in turn from each side, in an order that
        // alternates from slice to slice, so that a change in the machine's speed during the row falls on
        // all three alike.
        for (std::size_t k = 0; k < kCalls; ++k) {
            std::array<Sample, kSides> sum{};
            for (int slice = 0; slice < kSlices; ++slice)
                for (int s : Order(slice)) {
                    const int n = reps[k][static_cast<std::size_t>(s)];
                    const Sample x = Fresh([&] { return (side(s)->*kPerCallRows[k].run)(n); });
                    Sample& total = sum[static_cast<std::size_t>(s)];
                    if (slice == 0 || x.status != Status::kOk) total.status = x.status;
                    total.amount += x.amount;
                    // Answers per pass, so that sides making different numbers of passes still compare.
                    if (x.status == Status::kOk) total.check = x.check / static_cast<std::uint64_t>(n);
                }
            for (int s : order) Add(t.perCall[k], s, sum[static_cast<std::size_t>(s)]);
        }
        for (int w = 0; w < 2; ++w)
            for (int s : order) {
                side(s)->BuildWide(wideXml[w]);
                Add(w == 0 ? t.remove10 : t.remove100, s, Fresh([&] { return side(s)->RemoveChildren(); }));
                side(s)->DropWide();
            }
        for (int s : order) Add(t.encode, s, Fresh([&] { return side(s)->Base64Encode(); }));
        for (int s : order) Add(t.decode, s, Fresh([&] { return side(s)->Base64Decode(); }));
        for (int s : order) {
            const std::string out = opt.data + "/out/table-" + kSideNames[s] + ".html";
            Add(t.transform, s, Fresh([&] { return side(s)->Transform(out); }));
        }
    }
    return records;
}

int Main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], kCountArgument) == 0) return CountChild(argc - 2, argv + 2);
    Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--data")
            opt.data = value();
        else if (a == "--big")
            opt.big = value();
        else if (a == "--medium")
            opt.medium = value();
        else if (a == "--small")
            opt.small = value();
        else if (a == "--stylesheet")
            opt.stylesheet = value();
        else if (a == "--rounds")
            opt.rounds = std::max(1, std::atoi(value().c_str()));
        else if (a == "--huge")
            opt.huge = value();
        else if (a == "--huge-rounds")
            opt.hugeRounds = std::max(1, std::atoi(value().c_str()));
        else if (a == "--valgrind")
            opt.valgrind = value();
        else if (a == "--chart")
            opt.chart = value();
        else if (a == "--quick")
            opt.quick = true;
        else if (a == "--keep-output")
            opt.keep = true;
        else if (a == "--verbose")
            opt.verbose = true;
        else if (a == "--only-large")
            opt.local = false;
        else if (a == "--only-local")
            opt.large = false;
        else
            opt.big.clear(), i = argc;
    }
    if (opt.big.empty() || opt.medium.empty() || opt.small.empty() || opt.stylesheet.empty()) {
        std::fprintf(stderr,
                     "usage: %s --big F --medium F --small F --stylesheet F [--data DIR] [--rounds N] [--quick] "
                     "[--huge F] [--huge-rounds N] [--valgrind PATH] [--chart F] [--keep-output] [--verbose] "
                     "[--only-large | --only-local]\n",
                     argv[0]);
        return 2;
    }
    if (opt.quick) opt.perCallTarget = 0.008;
    const std::string outDir = opt.data + "/out";
    ::mkdir(outDir.c_str(), 0755);

    Table t(SizeOf(opt.big), SizeOf(opt.medium));
    const std::string hugeSize = opt.huge.empty() ? "" : SizeOf(opt.huge);
    if (!opt.huge.empty()) t.AddHuge(hugeSize);
    // The large documents' processes start before this process holds anything big.
    if (opt.large && !opt.valgrind.empty()) RunCounts(opt, t);
    if (opt.large) RunLarge(opt, t);
    if (opt.large && !opt.huge.empty()) RunHuge(opt, t);
    const int records = opt.local ? RunLocal(opt, t) : 0;
    if (opt.local && records <= 0) {
        std::fprintf(stderr, "the small document has no records\n");
        return 1;
    }
    t.NameWalks();

    std::vector<Row*> all;
    for (auto& r : t.rows) all.push_back(r.get());
    CheckAgreement(all);
    if (opt.verbose) Dump(all);
    if (!opt.keep)
        for (const std::string name : {"save-", "formatted-", "table-"})
            for (const char* s : kSideNames)
                std::remove((outDir + "/" + name + s + (name == "table-" ? ".html" : ".xml")).c_str());
    if (!opt.chart.empty()) WriteChartData(all, opt.chart);

    std::printf("%s\n\n", Machine().c_str());
    std::printf("| Operation | Nimbrel | libxml2 | pugixml | Nimbrel/libxml2 | Nimbrel/pugixml | Peak memory "
                "(N / L / P) | Target | Met |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---|---|\n");
    for (const Row* r : all)
        std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", r->name.c_str(), Cell(*r, kNimbrel).c_str(),
                    Cell(*r, kLibxml2).c_str(), Cell(*r, kPugixml).c_str(), RatioCell(*r, kLibxml2).c_str(),
                    RatioCell(*r, kPugixml).c_str(), PeakCell(*r).c_str(), r->target.c_str(), MetCell(*r).c_str());
    std::string foot = "Times: medians of " + std::to_string(opt.rounds) + " rounds";
    if (!opt.huge.empty()) foot += ", " + std::to_string(opt.hugeRounds) + " for the " + hugeSize + " rows";
    foot += ". The sides' order alternates from round to round (Nimbrel, libxml2, pugixml, then the reverse). "
            "Ratios: Nimbrel's over the other side's in the same round, the median over the rounds, in brackets the "
            "lowest and the highest. Per-call rows loop over the " +
            std::to_string(records) + " records of the small document.";
    if (!opt.huge.empty())
        foot += " A cost per record: each side's time per record at the larger size over that at the smaller, round "
                "by round; its ratio is Nimbrel's growth over libxml2's.";
    if (!opt.valgrind.empty())
        foot += " Instructions: counted by callgrind in one round (they do not vary between runs), the operation "
                "alone on all its threads.";
    std::printf("\n%s\n", foot.c_str());
    return 0;
}

} // namespace

} // namespace Bench

// SIGPIPE is ignored before any child starts. Writing to a child that has died then fails inside
// WriteAll and gives a failed sample, where the signal would end the whole program.
int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    return Bench::Main(argc, argv);
}
