#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>
#include <sys/mman.h>

// Allocator for buffers of hundreds of megabytes (embedding matrices). Large
// blocks are 2 MB aligned and marked for transparent huge pages: first touching
// 300 MB in 4 KB pages costs over a second of page faults on a virtual machine,
// in huge pages a few tens of milliseconds. Elements are default-initialised, so
// growing the buffer before copying into it writes no zeros first.
template <typename T>
struct LargeBufferAllocator {
    using value_type = T;

    static constexpr std::size_t hugePage = std::size_t(2) << 20;

    LargeBufferAllocator() = default;
    template <typename U>
    LargeBufferAllocator(const LargeBufferAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t count)
    {
        const std::size_t bytes = count * sizeof(T);
        if (bytes < hugePage) {
            if (void* p = std::malloc(bytes ? bytes : 1))
                return static_cast<T*>(p);
            throw std::bad_alloc();
        }
        const std::size_t rounded = (bytes + hugePage - 1) / hugePage * hugePage;
        void* p = std::aligned_alloc(hugePage, rounded);
        if (!p)
            throw std::bad_alloc();
        madvise(p, rounded, MADV_HUGEPAGE); // a hint; failure only costs speed
        return static_cast<T*>(p);
    }

    void deallocate(T* p, std::size_t) noexcept { std::free(p); }

    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        if constexpr (sizeof...(Args) == 0)
            ::new (static_cast<void*>(p)) U; // default-initialise: no zero fill
        else
            ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    template <typename U>
    bool operator==(const LargeBufferAllocator<U>&) const noexcept
    {
        return true;
    }
};
