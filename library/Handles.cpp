#include "Handles.h"

#include "Objects.h"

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

// A thread's blocks of one size. Plain data, so that reaching it costs no guard of its own: the one
// object that frees the blocks when the thread ends is made only with the first block kept.
template <std::size_t Size> struct BlockCache {
    FreeBlock* top;
    int count;
    bool reaped; // the thread's end has freed what was kept: handles dropped later use the heap
    bool armed;  // the reaper is made

    static constexpr int kKept = 1024;

    void* Take() noexcept {
        FreeBlock* b = top;
        if (b) top = b->next, --count;
        return b;
    }
    bool Give(void* p) noexcept {
        if (count == kKept || reaped) return false;
        if (!armed) Arm();
        auto* b = static_cast<FreeBlock*>(p);
        b->next = top;
        top = b;
        ++count;
        return true;
    }

private:
    struct Reaper {
        BlockCache* cache;
        ~Reaper() {
            cache->reaped = true;
            while (FreeBlock* b = cache->top) {
                cache->top = b->next;
                ::operator delete(b);
            }
            cache->count = 0;
        }
    };
    void Arm() noexcept {
        thread_local Reaper reaper{this};
        armed = true;
    }
};

template <std::size_t Size> constinit thread_local BlockCache<Size> t_blocks{};

template <class T> struct HandleAllocator {
    static_assert(sizeof(T) >= sizeof(FreeBlock) && alignof(T) <= alignof(std::max_align_t));
    using value_type = T;
    HandleAllocator() noexcept = default;
    template <class U> HandleAllocator(const HandleAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (void* p = n == 1 ? t_blocks<sizeof(T)>.Take() : nullptr) return static_cast<T*>(p);
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n != 1 || !t_blocks<sizeof(T)>.Give(p)) ::operator delete(p);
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

// The special members of a handle class (CTarnNode, CTarnNodes) whose object is held in member (see
// Objects.h): a copy shares the object, the spare never changes, and the object assigned is shared before
// the old reference goes (the handle assigned from may be this very object). They live beside the making
// of handles, so that a handle dropped by its count is destroyed in place rather than by another call.
#define NIMBREL_HANDLE_MEMBERS(Class, member)                                                                          \
    Class::Class() noexcept = default;                                                                                 \
    Class::Class(const std::shared_ptr<Class>& other) noexcept {                                                       \
        if (other) Detail::Copy(member, other->member);                                                                \
    }                                                                                                                  \
    Class::Class(const Class& other) noexcept { Detail::Copy(member, other.member); }                                  \
    Class::~Class() { Detail::Drop(member); }                                                                          \
    std::shared_ptr<Class> Class::operator=(const std::shared_ptr<Class>& other) noexcept {                            \
        if (!Detail::IsSpare(*this)) Detail::Copy(member, other ? other->member : nullptr);                            \
        return other;                                                                                                  \
    }                                                                                                                  \
    Class& Class::operator=(const Class& other) noexcept {                                                             \
        if (!Detail::IsSpare(*this)) Detail::Copy(member, other.member);                                               \
        return *this;                                                                                                  \
    }

namespace Nimbrel {
NIMBREL_HANDLE_MEMBERS(CTarnNode, m_pNode)
NIMBREL_HANDLE_MEMBERS(CTarnNodes, m_pNodeList)
} // namespace Nimbrel
#undef NIMBREL_HANDLE_MEMBERS
