// A file read for the parser in large blocks, scanned one block ahead on a second thread.
#pragma once

#include "AttributeScanner.h"
#include "ParseState.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace Nimbrel::Engine {

// The file is read in large blocks: a few system calls per megabyte instead of one per 4,000 bytes (what
// the parser asks for), and each block is scanned whole before the parser sees any of it. A file of more
// than one block is read and scanned one block ahead on a second thread, while the parser works on the
// block before: where a second core is free, the scan costs no time.
class FileInput {
public:
    static constexpr std::size_t kBlock = 256 * 1024;

    explicit FileInput(int fd) noexcept : m_fd(fd) {}
    // Bytes in memory, read as a file's would be: the caller keeps them until the parse ends.
    FileInput(const void* bytes, std::size_t count) noexcept
        : m_fd(-1), m_bytes(static_cast<const char*>(bytes)), m_count(count) {}
    FileInput(const FileInput&) = delete;
    FileInput& operator=(const FileInput&) = delete;
    ~FileInput() { Stop(); }

    // Ends the reading ahead: the scanner is then this thread's alone.
    void Stop() noexcept {
        if (!m_thread.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    // False when memory runs out. ahead: read on a second thread (where one can be started).
    bool Start(bool ahead) noexcept {
        for (Block& b : m_blocks) {
            b.data.reset(new (std::nothrow) char[kBlock]);
            if (!b.data) return false;
            if (!ahead) return true;
        }
        try {
            m_thread = std::thread(&FileInput::Produce, this);
        } catch (...) {} // read in line then
        return true;
    }

    // The parser's read callback: up to length bytes, 0 at the end, -1 on failure.
    int Read(char* buffer, int length) {
        Block* b = &m_blocks[m_current];
        // Only a block the parser's side has taken is read here: the other thread may be filling the rest.
        if (!m_taken || (m_at == b->size && b->status == Block::kData)) {
            if (!m_thread.joinable()) {
                Fill(*b);
                m_taken = true;
            } else {
                std::unique_lock<std::mutex> lock(m_mutex);
                if (m_taken) {
                    b->full = false;
                    m_current ^= 1;
                    b = &m_blocks[m_current];
                    m_changed.notify_all();
                }
                m_changed.wait(lock, [b] { return b->full; });
                m_taken = true;
            }
            m_at = 0;
        }
        // Failures are noted here, on the parser's thread, whose record the call reads.
        if (b->status == Block::kFailed) return FailFile(-1, Cause::Io, "the file cannot be read", m_readError);
        if (b->status == Block::kRefused) {
            m_refused = true;
            int line = 0, column = 0;
            RefusedAt(line, column);
            m_scanner.Fail(line, column);
            return -1;
        }
        if (b->status != Block::kData) return 0;
        const std::size_t take = std::min(static_cast<std::size_t>(std::max(length, 0)), b->size - m_at);
        std::memcpy(buffer, b->data.get() + m_at, take);
        m_at += take;
        return static_cast<int>(take);
    }

    bool Refused() const noexcept { return m_refused; }
    // Characters of the input, once it is read whole (and Stop has been called).
    std::size_t Characters() const noexcept { return m_scanner.Characters(); }

private:
    struct Block {
        enum Status { kData, kEnd, kFailed, kRefused };
        std::unique_ptr<char[]> data;
        std::size_t size = 0;
        Status status = kData;
        bool full = false; // filled and not yet given back by the parser's side
    };

    void Fill(Block& b) noexcept {
        ssize_t n = 0;
        if (m_fd < 0)
            n = Copy(b.data.get());
        else
            do n = ::read(m_fd, b.data.get(), kBlock);
            while (n < 0 && errno == EINTR);
        b.size = n > 0 ? static_cast<std::size_t>(n) : 0;
        if (n < 0) {
            m_readError = errno;
            b.status = Block::kFailed;
        } else if (n == 0)
            b.status = m_scanner.Finish() ? Block::kEnd : Block::kRefused;
        else
            b.status =
                m_scanner.Feed(reinterpret_cast<unsigned char*>(b.data.get()), b.size) ? Block::kData : Block::kRefused;
    }

    // The next block of bytes in memory, as read() would give it.
    ssize_t Copy(char* to) noexcept {
        const std::size_t n = std::min(kBlock, m_count - m_copied);
        if (n > 0) std::memcpy(to, m_bytes + m_copied, n);
        m_copied += n;
        return static_cast<ssize_t>(n);
    }

    // Where the scanner refused the input: the file is read again up to there (only on this failure).
    void RefusedAt(int& line, int& column) const noexcept {
        std::size_t at = 0;
        if (!m_scanner.RefusedAt(at)) return;
        int l = 1, c = 1;
        if (m_fd < 0) {
            Advance(m_bytes, std::min(at, m_count), l, c);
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

    // The second thread: fills the blocks in turn as the parser gives them back, until the end.
    void Produce() noexcept {
        for (int i = 0;; i ^= 1) {
            Block& b = m_blocks[i];
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [&] { return !b.full || m_stop; });
                if (m_stop) return;
            }
            Fill(b);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                b.full = true;
            }
            m_changed.notify_all();
            if (b.status != Block::kData) return;
        }
    }

    const int m_fd; // -1 for bytes in memory
    const char* const m_bytes = nullptr;
    const std::size_t m_count = 0;
    std::size_t m_copied = 0;
    AttributeScanner m_scanner{Input::File}; // used by one thread at a time: the reading one
    int m_readError = 0;
    Block m_blocks[2];
    int m_current = 0;
    std::size_t m_at = 0;
    bool m_taken = false; // the parser's side holds m_blocks[m_current]
    bool m_refused = false;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stop = false;
};

// The parser's read and close callbacks for a FileInput.
int ReadInput(void* context, char* buffer, int length);
int CloseInput(void*);

} // namespace Nimbrel::Engine
