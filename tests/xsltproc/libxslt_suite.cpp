// libxslt's own regression suite through the library, compared byte for byte with xsltproc --nonet.
//
//   libxslt_suite TESTS    TESTS: a writable copy of the suite's tests/ folder (the cases run in it)
//
// Every stylesheet/input pair that has an expected output (paired as the suite's makefiles pair them) is
// transformed twice from its own folder, with the same relative paths: by the library, the input opened
// with white space kept, and by xsltproc. Both outputs must be the same bytes; where xsltproc fails, the
// library must fail too and leave the old output file as it was. The cases listed below are excused, each
// for its reason; one of them that passes is an error too, so that the list holds only what must differ.
#include <nimbrel/Tarn.h>
#include <nimbrel/TextForm.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Case {
    std::string name;       // folder/stylesheet, as reported
    std::string folder;     // the folder it runs in, relative to TESTS
    std::string stylesheet; // relative to folder
    std::string input;      // relative to folder
    std::vector<std::pair<std::string, std::string>> parameters;
};

// Cases that cannot give xsltproc's output, and why.
const std::map<std::string, std::string> kExcused = {
    // xsltproc registers libxslt's test extension module (its test namespace and elements); a program
    // using libxslt has no such module.
    {"extensions/module", "xsltproc's own test extension module"},
    {"general/bug-100", "xsltproc's own test extension module"},
};

// Not paired at all, as not comparable: the stand-alone runs of REC/stand-*.xml (*.stand.out, the
// stylesheet named by <?xml-stylesheet?>), xinclude/ (XInclude), xmlspec/ (a DTD the document names
// itself that no catalog maps), and the folders whose makefiles compare no expected output.

bool Exists(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

std::vector<std::string> Sorted(const fs::path& folder, const std::string& prefix, const std::string& suffix) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string n = entry.path().filename().string();
        if (n.size() >= prefix.size() + suffix.size() && n.compare(0, prefix.size(), prefix) == 0 &&
            n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0 && entry.is_regular_file())
            names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string Stem(const std::string& file) { return file.substr(0, file.rfind('.')); }

// The pairs, as the makefiles of the suite's folders make them.
std::vector<Case> Cases(const fs::path& tests) {
    std::vector<Case> cases;
    auto add = [&](const std::string& folder, const std::string& xsl, const std::string& xml, const std::string& out) {
        if (!Exists(tests / folder / out) || !Exists(tests / folder / xsl) || !Exists(tests / folder / xml)) return;
        cases.push_back({folder + "/" + Stem(out), folder, xsl, xml, {}});
    };
    // general: every stylesheet whose name starts with a document's name in docs/, against that document.
    for (const std::string& doc : Sorted(tests / "docs", "", ".xml"))
        for (const std::string& xsl : Sorted(tests / "general", Stem(doc), ".xsl"))
            add("general", xsl, "../docs/" + doc, Stem(xsl) + ".out");
    // name.xsl against name.xml.
    std::vector<std::string> same = {"REC", "namespaces", "reports"};
    for (const auto& entry : fs::directory_iterator(tests / "exslt"))
        if (entry.is_directory()) same.push_back("exslt/" + entry.path().filename().string());
    std::sort(same.begin(), same.end());
    for (const std::string& folder : same)
        for (const std::string& xsl : Sorted(tests / folder, "", ".xsl"))
            add(folder, xsl, Stem(xsl) + ".xml", Stem(xsl) + ".out");
    for (Case& c : cases)
        if (c.folder == "reports") c.parameters = {{"test", "passed_value"}, {"test2", "passed_value2"}};
    // extensions: name.xml against every stylesheet whose name starts with name.
    for (const std::string& xml : Sorted(tests / "extensions", "", ".xml"))
        for (const std::string& xsl : Sorted(tests / "extensions", Stem(xml), ".xsl"))
            add("extensions", xsl, xml, Stem(xsl) + ".out");
    add("keys", "month.xsl", "dates.xml", "month.out");
    add("numbers", "format-number.xsl", "format-number.xml", "format-number.out");
    add("plugins", "plugin.xsl", "plugin.xml", "plugin.out");
    // XSLTMark: "target: input $(xsltproc)" runs target.xsl on input (find.xsl for the two without one).
    std::ifstream makefile(tests / "XSLTMark" / "Makefile.am");
    for (std::string line; std::getline(makefile, line);) {
        const std::size_t colon = line.find(':');
        if (colon == 0 || colon == std::string::npos || line.find("$(xsltproc)") == std::string::npos) continue;
        const std::string target = line.substr(0, colon);
        if (!std::all_of(target.begin(), target.end(),
                         [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }))
            continue;
        std::istringstream prerequisites(line.substr(colon + 1));
        std::string input;
        prerequisites >> input;
        if (input == "$(xsltproc)") input = target + ".xml";
        const std::string xsl = Exists(tests / "XSLTMark" / (target + ".xsl")) ? target + ".xsl" : "find.xsl";
        const std::size_t before = cases.size();
        add("XSLTMark", xsl, input, target + ".out");
        if (cases.size() > before) cases.back().name = "XSLTMark/" + target;
    }
    return cases;
}

std::u16string U(const std::string& utf8) {
    std::u16string out;
    Nimbrel::TextForm::FromUtf8(utf8, out);
    return out;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// xsltproc --nonet on the case, its output into out; the exit status.
int RunXsltproc(const Case& c, const fs::path& out) {
    std::vector<std::string> args = {"xsltproc", "--nonet"};
    for (const auto& [name, value] : c.parameters) args.insert(args.end(), {"--stringparam", name, value});
    args.insert(args.end(), {c.stylesheet, c.input});
    const pid_t child = ::fork();
    if (child == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = ::open("/dev/null", O_WRONLY);
        if (o < 0 || null < 0) ::_exit(126);
        ::dup2(o, 1);
        ::dup2(null, 2);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp(NIMBREL_XSLTPROC, argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

const char kOld[] = "(the old output)";

// The library's transform; true when it succeeded. The output file holds kOld before.
bool RunLibrary(const Case& c, const fs::path& out, std::string& why) {
    WriteFile(out, kOld);
    Nimbrel::CTarn doc;
    doc.SetPreserveWhiteSpace(1);
    if (!doc.Open(U(c.input))) {
        Nimbrel::TextForm::ToUtf8(doc.GetLastError().message, why);
        why = "Open: " + why;
        return false;
    }
    Nimbrel::CXsl xsl;
    if (!xsl.Open(U(c.stylesheet))) {
        Nimbrel::TextForm::ToUtf8(xsl.GetLastError().message, why);
        why = "CXsl::Open: " + why;
        return false;
    }
    for (const auto& [name, value] : c.parameters) xsl.AddParameter(U(name), U(value));
    if (!xsl.TransformToFile(doc, U(out.string()))) {
        Nimbrel::TextForm::ToUtf8(xsl.GetLastError().message, why);
        why = "TransformToFile: " + why;
        return false;
    }
    return true;
}

std::string FirstDifference(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    const std::size_t from = i < 40 ? 0 : i - 40;
    auto piece = [&](const std::string& s) {
        std::string p = s.substr(from, 120);
        std::replace(p.begin(), p.end(), '\n', '|');
        return p;
    };
    return "differ at byte " + std::to_string(i) + " (sizes " + std::to_string(a.size()) + ", " +
           std::to_string(b.size()) + ")\n      library:  " + piece(a) + "\n      xsltproc: " + piece(b);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: libxslt_suite TESTS\n";
        return 2;
    }
    const fs::path tests = fs::absolute(argv[1]);
    const std::vector<Case> cases = Cases(tests);
    const fs::path results = tests / ".results";
    fs::create_directories(results);
    int identical = 0, bothFailed = 0, excused = 0, failed = 0;
    for (const Case& c : cases) {
        fs::current_path(tests / c.folder);
        std::string file = c.name;
        std::replace(file.begin(), file.end(), '/', '_');
        const fs::path ours = results / (file + ".library"), theirs = results / (file + ".xsltproc");
        std::string why;
        // Whatever the library would print goes to a file, which must stay empty.
        std::fflush(stderr);
        const int saved = ::dup(2);
        std::FILE* printed = std::tmpfile();
        if (saved < 0 || !printed || ::dup2(::fileno(printed), 2) < 0) return 2;
        const bool done = RunLibrary(c, ours, why);
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        const long bytes = std::fseek(printed, 0, SEEK_END) == 0 ? std::ftell(printed) : -1;
        std::fclose(printed);
        const int status = RunXsltproc(c, theirs);
        std::string verdict;
        if (bytes != 0) {
            verdict = "the library printed " + std::to_string(bytes) + " bytes on stderr";
        } else if (status != 0) {
            if (done)
                verdict = "xsltproc failed (" + std::to_string(status) + "), the library did not";
            else if (ReadFile(ours) != kOld)
                verdict = "both failed, but the library changed the old output";
        } else if (!done) {
            verdict = "the library failed: " + why.substr(0, 300);
        } else {
            const std::string a = ReadFile(ours), b = ReadFile(theirs);
            if (a != b) verdict = FirstDifference(a, b);
        }
        if (const auto excuse = kExcused.find(c.name); excuse != kExcused.end()) {
            if (verdict.empty()) {
                std::cout << "FAIL " << c.name << ": passes, but is excused as " << excuse->second
                          << ": take it off the list\n";
                ++failed;
            } else {
                std::cout << "excused " << c.name << " (" << excuse->second << "): " << verdict << "\n";
                ++excused;
            }
            continue;
        }
        if (verdict.empty()) {
            if (status != 0) std::cout << "both failed: " << c.name << " (" << why.substr(0, 160) << ")\n";
            ++(status == 0 ? identical : bothFailed);
            continue;
        }
        std::cout << "FAIL " << c.name << ": " << verdict << "\n";
        ++failed;
    }
    std::cout << cases.size() << " cases: " << identical << " identical, " << bothFailed
              << " failed in both (old output kept), " << excused << " excused, " << failed << " failing\n";
    std::cout << (identical + bothFailed + excused) << " passed, " << failed << " failed\n";
    return failed == 0 && !cases.empty() ? 0 : 1;
}
