// A growing run of bytes for output built a few bytes at a time. std::string's appends live in the
// standard library's shared object, a call each; these inline, so that "<", a name and "=\"" cost a
// copy each rather than a call.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

namespace Nimbrel::Engine {

class Bytes {
public:
    Bytes() noexcept = default;
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;

    std::size_t size() const noexcept { return m_size; }
    bool empty() const noexcept { return m_size == 0; }
    char* data() noexcept { return m_data.get(); }
    const char* data() const noexcept { return m_data.get(); }
    std::string_view View() const noexcept { return {m_data.get(), m_size}; }

    void clear() noexcept { m_size = 0; }

    void append(const char* p, std::size_t n) {
        if (m_capacity - m_size < n) Grow(n);
        if (n != 0) std::memcpy(m_data.get() + m_size, p, n);
        m_size += n;
    }
    void append(std::string_view s) { append(s.data(), s.size()); }
    void push_back(char c) {
        if (m_size == m_capacity) Grow(1);
        m_data[m_size++] = c;
    }

    // New bytes are zero; the caller usually writes them at once.
    void resize(std::size_t n) {
        if (n > m_size) {
            if (n - m_size > m_capacity - m_size) Grow(n - m_size);
            std::memset(m_data.get() + m_size, 0, n - m_size);
        }
        m_size = n;
    }

private:
    // Room for more bytes after those held: at least double, so appends cost linear time. The first block
    // holds the markup of a small element whole.
    void Grow(std::size_t more) {
        std::size_t capacity = m_capacity == 0 ? 1024 : m_capacity * 2;
        if (capacity - m_size < more) capacity = m_size + more;
        std::unique_ptr<char[]> data(new char[capacity]);
        if (m_size != 0) std::memcpy(data.get(), m_data.get(), m_size);
        m_data = std::move(data);
        m_capacity = capacity;
    }

    std::unique_ptr<char[]> m_data;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

} // namespace Nimbrel::Engine
