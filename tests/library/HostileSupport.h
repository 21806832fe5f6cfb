// Helpers of the hostile-input and fault tests: a content summary that a save must keep, the check that a
// document saves and opens again, folder listings, a local listener that notices any network access, and
// how much slower than a plain build the checks may run.
#pragma once

#include "TestSupport.h"

#include "../../fuzz/FuzzSupport.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define NIMBREL_TEST_VALGRIND() RUNNING_ON_VALGRIND
#else
#define NIMBREL_TEST_VALGRIND() 0
#endif

#if defined(__SANITIZE_ADDRESS__)
#define NIMBREL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NIMBREL_TEST_ASAN 1
#endif
#endif

namespace HostileSupport {

using Nimbrel::CTarn;
using Nimbrel::CTarnNode;
using Nimbrel::CTarnNodePtr;
using Nimbrel::CTarnNodes;
namespace fs = std::filesystem;

// How much longer than in a plain build a call may take: the time bounds stay generous under the tools.
inline double SlowFactor() {
    if (NIMBREL_TEST_VALGRIND()) return 40.0;
#ifdef NIMBREL_TEST_ASAN
    return 3.0;
#else
    return 1.0;
#endif
}

inline bool UnderValgrind() { return NIMBREL_TEST_VALGRIND() != 0; }

// Bytes the C library's allocator holds for the program: a coarse leak check around one call, next to
// LeakSanitizer and valgrind, which see every block.
inline std::size_t HeapInUse() {
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

inline std::u16string Repeat(std::u16string_view text, std::size_t count) {
    std::u16string out;
    out.reserve(text.size() * count);
    for (std::size_t i = 0; i < count; ++i) out += text;
    return out;
}

inline std::u16string Number(long long value) { return Nimbrel::TextForm::FromInt(value); }

using FuzzSupport::IsBlank;

// What a save must keep: the elements, their attributes and text, the comments and processing instructions.
inline std::u16string Summary(CTarn& doc) {
    // The fuzzers' summary of the tree, whole, and then what it leaves out.
    std::u16string out = FuzzSupport::Summary(doc, static_cast<std::size_t>(-1));
    if (out.empty()) return out;
    // The declaration is not content, whether or not the engine holds it as a processing instruction.
    CTarnNodes others(doc.SelectNodes(u"//comment() | //processing-instruction()[name() != 'xml']"));
    for (std::int32_t i = 0; i < others.GetCount(); ++i) {
        CTarnNodePtr other = others[i];
        out += u'|' + other->GetName() + u'=' + other->GetValue();
    }
    return out;
}

// The names in a folder, sorted.
inline std::vector<std::string> Listing(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The document saves with Save and with SaveWithFormatted, and each file opens again with the same content.
inline void ExpectSavesAndOpens(CTarn& doc, const fs::path& dir, const std::string& name = "check") {
    const std::u16string before = Summary(doc);
    for (const bool formatted : {false, true}) {
        const fs::path file = dir / (name + (formatted ? "-formatted.xml" : "-plain.xml"));
        const std::u16string path = TestSupport::U(file.string());
        const Nimbrel::BOOL saved = formatted ? doc.SaveWithFormatted(path, u"UTF-8") : doc.Save(path);
        EXPECT_TRUE(saved) << (formatted ? "SaveWithFormatted" : "Save") << " refused a document the library built";
        if (!saved) continue;
        CTarn again;
        EXPECT_TRUE(again.Open(path)) << "what the library wrote does not open again:\n"
                                      << TestSupport::ReadFile(file).substr(0, 2000);
        EXPECT_TRUE(Summary(again) == before) << "content changed through " << file.filename();
    }
}

// A listener on the loopback interface that accepts and drops every connection: any network access by the
// library shows in its count (and fails at once instead of waiting for an answer).
class Listener {
public:
    Listener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_fd, 16) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~Listener() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_fd >= 0) ::close(m_fd);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    bool Ready() const { return m_port != 0; }
    // "http://127.0.0.1:<port>/<path>"
    std::u16string Url(const std::string& path) const {
        return TestSupport::U("http://127.0.0.1:" + std::to_string(m_port) + "/" + path);
    }
    int Connections() const { return m_connections; }

private:
    void Serve() {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            ++m_connections;
            ::close(client);
        }
    }

    int m_fd = -1;
    unsigned short m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};

} // namespace HostileSupport
