#include "Handles.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <new>

namespace Nimbrel::Detail {

namespace {
// Handles are made and dropped by the million, one for each call that returns a node or a list: a
// thread keeps the blocks of the few sizes they take for its next handles instead of returning each
// one to malloc.
struct FreeBlock {
    FreeBlock* next;
};

// Set when this thread's caches are gone (thread exit): handles dropped later use the heap directly.
thread_local bool t_cachesGone = false;

template <std::size_t Size> class BlockCache {
public:
    BlockCache() noexcept = default;
    BlockCache(const BlockCache&) = delete;
    BlockCache& operator=(const BlockCache&) = delete;
    ~BlockCache() {
        t_cachesGone = true;
        while (FreeBlock* b = m_top) {
            m_top = b->next;
            ::operator delete(b);
        }
    }
    void* Take() noexcept {
        FreeBlock* b = m_top;
        if (b) m_top = b->next, --m_count;
        return b;
    }
    bool Give(void* p) noexcept {
        if (m_count == kKept) return false;
        auto* b = static_cast<FreeBlock*>(p);
        b->next = m_top;
        m_top = b;
        ++m_count;
        return true;
    }
    static BlockCache* Mine() noexcept {
        if (t_cachesGone) return nullptr;
        thread_local BlockCache cache;
        return &cache;
    }

private:
    static constexpr int kKept = 1024;
    FreeBlock* m_top = nullptr;
    int m_count = 0;
};

template <class T> struct HandleAllocator {
    static_assert(sizeof(T) >= sizeof(FreeBlock) && alignof(T) <= alignof(std::max_align_t));
    using value_type = T;
    HandleAllocator() noexcept = default;
    template <class U> HandleAllocator(const HandleAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        BlockCache<sizeof(T)>* cache = n == 1 ? BlockCache<sizeof(T)>::Mine() : nullptr;
        if (void* p = cache ? cache->Take() : nullptr) return static_cast<T*>(p);
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        BlockCache<sizeof(T)>* cache = n == 1 ? BlockCache<sizeof(T)>::Mine() : nullptr;
        if (!cache || !cache->Give(p)) ::operator delete(p);
    }
    template <class U> bool operator==(const HandleAllocator<U>&) const noexcept { return true; }
};

// Room for a few handles (with their counts) outside the heap.
template <std::size_t Size, std::size_t Align> class Slots {
public:
    static void* Take() {
        const std::lock_guard<std::mutex> lock(s_mutex);
        for (std::size_t i = 0; i < kCount; ++i)
            if (!s_used[i]) {
                s_used[i] = true;
                return s_storage + i * kStride;
            }
        throw std::bad_alloc();
    }
    static void Give(void* p) noexcept {
        const std::lock_guard<std::mutex> lock(s_mutex);
        s_used[static_cast<std::size_t>(static_cast<unsigned char*>(p) - s_storage) / kStride] = false;
    }

private:
    static constexpr std::size_t kCount = 32;
    static constexpr std::size_t kStride = (Size + Align - 1) / Align * Align;
    static inline std::mutex s_mutex;
    static inline bool s_used[kCount] = {};
    alignas(Align) static inline unsigned char s_storage[kCount * kStride];
};

template <class T> struct ReserveAllocator {
    using value_type = T;
    ReserveAllocator() noexcept = default;
    template <class U> ReserveAllocator(const ReserveAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n != 1) throw std::bad_alloc();
        return static_cast<T*>(Slots<sizeof(T), alignof(T)>::Take());
    }
    void deallocate(T* p, std::size_t) noexcept { Slots<sizeof(T), alignof(T)>::Give(p); }
    template <class U> bool operator==(const ReserveAllocator<U>&) const noexcept { return true; }
};

template <class T> T& Spare() noexcept {
    static T spare;
    return spare;
}

template <class T> std::shared_ptr<T> NewHandle() noexcept {
    try {
        return std::allocate_shared<T>(HandleAllocator<T>());
    } catch (...) {}
    try {
        return std::allocate_shared<T>(ReserveAllocator<T>());
    } catch (...) {}
    // Shares no count and so takes no memory.
    return std::shared_ptr<T>(std::shared_ptr<T>(), &Spare<T>());
}
} // namespace

CTarnNodePtr NewNodeHandle() noexcept { return NewHandle<CTarnNode>(); }
CTarnNodesPtr NewNodesHandle() noexcept { return NewHandle<CTarnNodes>(); }
bool IsSpare(const CTarnNode& node) noexcept { return &node == &Spare<CTarnNode>(); }
bool IsSpare(const CTarnNodes& nodes) noexcept { return &nodes == &Spare<CTarnNodes>(); }

} // namespace Nimbrel::Detail
