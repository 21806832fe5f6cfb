// A file read for the parser in large blocks, with the parse's start tags bounded at each read.
#pragma once

#include "AttributeScanner.h"
#include "ParseState.h"

#include <unistd.h>

namespace Nimbrel::Engine {

// The file is read in large blocks: a few system calls per megabyte instead of one per 4,000 bytes (what
// the parser asks for). Only the file's head goes through an AttributeScanner, which refuses encodings
// the engine does not read. The bound of attributes per start tag is kept on the parser's own state
// instead (ParseState::TagOverBound), checked before each read: a read hands the parser at most kStep
// bytes, so a start tag gains at most 800 attributes between two checks and is refused long before
// libxml2's quadratic check of its names runs on it.
class FileInput {
public:
    static constexpr std::size_t kBlock = 256 * 1024;
    static constexpr std::size_t kStep = 4000; // what libxml2 asks for at a time
    // The bytes the scanner reads: more than the longest declaration it accepts, in units of four bytes.
    static constexpr std::size_t kHead = 8 * 1024;

    FileInput(int fd, std::size_t size) noexcept : m_fd(fd), m_size(size) {}
    // Bytes in memory, read as a file's would be: the caller keeps them until the parse ends.
    FileInput(const void* bytes, std::size_t count) noexcept
        : m_fd(-1), m_size(count), m_bytes(static_cast<const char*>(bytes)) {}
    FileInput(const FileInput&) = delete;
    FileInput& operator=(const FileInput&) = delete;

    // False when memory runs out.
    bool Start() noexcept {
        m_data.reset(new (std::nothrow) char[kBlock]);
        return m_data != nullptr;
    }
    // The parse whose start tags the reads bound.
    void Watch(xmlParserCtxtPtr ctxt) noexcept { m_ctxt = ctxt; }

    // The parser's read callback: up to length bytes, 0 at the end, -1 on failure.
    int Read(char* buffer, int length) {
        if (m_ctxt) {
            // A parse that has failed reads no further: nothing it reads could make it succeed. (libxml2
            // also turns its handlers off for a while in a well-formed one, in an ignored section.)
            if (m_ctxt->disableSAX && !m_ctxt->wellFormed) return 0;
            ParseState& st = StateOf(m_ctxt);
            if (st.TagOverBound(m_ctxt)) {
                st.Refuse(m_ctxt, Cause::AttributeCount);
                return -1;
            }
        }
        if (m_at == m_filled) {
            if (m_status == kData) Fill();
            m_at = 0;
        }
        // Failures are noted here, where the parse reads them.
        if (m_status == kFailed) return FailFile(-1, Cause::Io, "the file cannot be read", m_readError);
        if (m_status == kRefused) {
            m_refused = true;
            int line = 0, column = 0;
            RefusedAt(line, column);
            m_scanner.Fail(line, column);
            return -1;
        }
        const std::size_t take = std::min({static_cast<std::size_t>(std::max(length, 0)), kStep, m_filled - m_at});
        std::memcpy(buffer, m_data.get() + m_at, take);
        m_at += take;
        return static_cast<int>(take);
    }

    bool Refused() const noexcept { return m_refused; }
    // Characters of the file, counted by reading it again: only a parse whose entity references expand
    // beyond kEntityBudget needs them. The size in bytes where it cannot be read again.
    std::size_t Characters() const noexcept {
        if (m_fd < 0) return m_scanner.CharactersIn(reinterpret_cast<const unsigned char*>(m_bytes), m_size);
        std::size_t characters = 0;
        char buffer[64 * 1024]; // a multiple of every unit width
        for (off_t at = 0;;) {
            std::size_t got = 0;
            while (got < sizeof buffer) {
                const ssize_t n = ::pread(m_fd, buffer + got, sizeof buffer - got, at + static_cast<off_t>(got));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return m_size;
                if (n == 0) break;
                got += static_cast<std::size_t>(n);
            }
            characters += m_scanner.CharactersIn(reinterpret_cast<const unsigned char*>(buffer), got);
            if (got < sizeof buffer) return characters;
            at += static_cast<off_t>(got);
        }
    }

private:
    enum Status { kData, kEnd, kFailed, kRefused };

    void Fill() noexcept {
        ssize_t n = 0;
        if (m_fd < 0) {
            n = static_cast<ssize_t>(std::min(kBlock, m_size - m_copied));
            if (n > 0) std::memcpy(m_data.get(), m_bytes + m_copied, static_cast<std::size_t>(n));
            m_copied += static_cast<std::size_t>(n);
        } else {
            do n = ::read(m_fd, m_data.get(), kBlock);
            while (n < 0 && errno == EINTR);
        }
        m_filled = n > 0 ? static_cast<std::size_t>(n) : 0;
        if (n < 0) {
            m_readError = errno;
            m_status = kFailed;
            return;
        }
        if (n == 0) {
            m_status = kEnd;
            // A file shorter than the head: the scanner reads its last bytes as the head's.
            if (m_headRead < kHead && !m_scanner.Finish()) m_status = kRefused;
            return;
        }
        if (m_headRead >= kHead) return;
        const std::size_t head = std::min(m_filled, kHead - m_headRead);
        m_headRead += head;
        if (!m_scanner.Feed(reinterpret_cast<const unsigned char*>(m_data.get()), head)) m_status = kRefused;
    }

    // Where the scanner refused the head: the file is read again up to there (only on this failure).
    void RefusedAt(int& line, int& column) const noexcept {
        std::size_t at = 0;
        if (!m_scanner.RefusedAt(at)) return;
        int l = 1, c = 1;
        if (m_fd < 0) {
            Advance(m_bytes, std::min(at, m_size), l, c);
            line = l;
            column = c;
            return;
        }
        char buffer[65536];
        for (std::size_t done = 0; done < at;) {
            const ssize_t n = ::pread(m_fd, buffer, std::min(sizeof buffer, at - done), static_cast<off_t>(done));
            if (n <= 0) return;
            Advance(buffer, static_cast<std::size_t>(n), l, c);
            done += static_cast<std::size_t>(n);
        }
        line = l;
        column = c;
    }

    const int m_fd; // -1 for bytes in memory
    const std::size_t m_size;
    const char* const m_bytes = nullptr;
    std::size_t m_copied = 0;
    xmlParserCtxtPtr m_ctxt = nullptr;
    AttributeScanner m_scanner{Input::File};
    std::size_t m_headRead = 0;
    std::unique_ptr<char[]> m_data;
    std::size_t m_filled = 0;
    std::size_t m_at = 0;
    Status m_status = kData;
    int m_readError = 0;
    bool m_refused = false;
};

// The parser's read and close callbacks for a FileInput.
int ReadInput(void* context, char* buffer, int length);
int CloseInput(void*);

} // namespace Nimbrel::Engine
