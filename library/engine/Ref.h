// The engine's counted reference, and the engine classes its headers name before they define them.
#pragma once

#include <utility>

namespace Nimbrel::Engine {

class Node;
class NodeList;
class Document;
class Template;
class Processor;

// Counted reference to an engine object; the engine defines what counting means for each type.
template <class T> class Ref {
public:
    Ref() noexcept = default;
    ~Ref() { Reset(); }
    Ref(const Ref& other) noexcept : m_p(other.m_p) {
        if (m_p) IntrusiveAddRef(m_p);
    }
    Ref(Ref&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    Ref& operator=(const Ref& other) noexcept {
        Ref(other).Swap(*this);
        return *this;
    }
    Ref& operator=(Ref&& other) noexcept {
        Ref(std::move(other)).Swap(*this);
        return *this;
    }
    // Takes a new reference on p.
    static Ref Share(T* p) noexcept {
        Ref r;
        r.m_p = p;
        if (p) IntrusiveAddRef(p);
        return r;
    }
    // Adopts the reference the caller already holds on p.
    static Ref Adopt(T* p) noexcept {
        Ref r;
        r.m_p = p;
        return r;
    }
    // Hands the reference over to the caller, who then holds it (as Adopt takes it); this one is empty after.
    [[nodiscard]] T* Yield() noexcept { return std::exchange(m_p, nullptr); }
    void Reset() noexcept {
        if (T* p = m_p) {
            m_p = nullptr;
            IntrusiveRelease(p);
        }
    }
    void Swap(Ref& other) noexcept {
        T* p = m_p;
        m_p = other.m_p;
        other.m_p = p;
    }
    T* Get() const noexcept { return m_p; }
    T* operator->() const noexcept { return m_p; }
    T& operator*() const noexcept { return *m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};

} // namespace Nimbrel::Engine
