#include "Samples.h"
#include "SampleSupport.h"

#include <nimbrel/TextForm.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Samples {

namespace {
ISampleHost* g_pHost = nullptr;

// The path as the file system's bytes; a path that cannot be spelt so names no file.
bool NativePath(const std::u16string& path, std::string& native) {
    return Nimbrel::TextForm::ToUtf8(path, native) && native.find('\0') == std::string::npos;
}
} // namespace

void SetSampleHost(ISampleHost* host) { g_pHost = host; }

std::u16string GetAppPath() {
    // The link is read whole, however long the path: grow the buffer until the text fits.
    std::string target(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", target.data(), target.size());
        if (length < 0) return {};
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            break;
        }
        target.resize(target.size() * 2);
    }
    std::u16string path;
    if (!Nimbrel::TextForm::FromUtf8(target, path)) return {};
    const std::size_t slash = path.rfind(u'/');
    if (slash == std::u16string::npos) return {};
    return path.substr(0, slash + 1);
}

namespace Support {

std::u16string Format(std::u16string_view pattern, std::initializer_list<std::u16string_view> args) {
    std::u16string text;
    auto arg = args.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == u'%' && i + 1 < pattern.size() && pattern[i + 1] == u's' && arg != args.end()) {
            text += *arg++;
            ++i;
        } else {
            text += pattern[i];
        }
    }
    return text;
}

std::u16string AppFile(std::u16string_view pattern) { return Format(pattern, {GetAppPath()}); }

bool FileExists(const std::u16string& path) {
    std::string native;
    if (!NativePath(path, native)) return false;
    // Only a regular file counts; a FIFO or device is never opened, so the probe cannot block.
    struct stat status {};
    if (::stat(native.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    const int fd = ::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    ::close(fd);
    return regular;
}

void DeleteFile(const std::u16string& path) {
    std::string native;
    // unlink, not a general remove: a folder of that name stays, as a file delete leaves it.
    if (NativePath(path, native)) ::unlink(native.c_str());
}

void Show(const std::u16string& text, unsigned type) {
    if (g_pHost) g_pHost->MessageBox(text, type);
}

void Open(const std::u16string& verb, const std::u16string& path) {
    if (g_pHost) g_pHost->ShellExecute(verb, path);
}

void SaveAndShow(Nimbrel::CTarn& document, std::u16string_view pattern) {
    const std::u16string path = AppFile(pattern);
    DeleteFile(path);
    if (!document.Save(path)) {
        Show(Format(u"The changes could not be saved to the file\n%s", {path}), MB_ICONERROR);
        return;
    }
    Show(Format(u"The changes has been saved to the file\n%s\npress \"OK\" to view it", {path}), MB_OK);
    Open(u"", path);
}

} // namespace Support
} // namespace Samples
