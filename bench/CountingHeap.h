// Heap accounting for the programs that measure memory (benchmarks and the
// single-copy heap test): replaces the global operator new and delete with
// ones that keep the bytes in use and the most there were at once.
//
// The replacements are definitions: include this header in exactly one
// source of a program. Blocks come from malloc, so what stdio and other C
// code allocate directly is not counted.
#pragma once

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace kalep_heap {

inline long long inUse = 0;
inline long long peak = 0;

// Starts a new peak from what is in use now; returns that amount.
inline long long resetPeak() {
    peak = inUse;
    return inUse;
}

inline void* allocate(std::size_t size) {
    void* memory = std::malloc(size > 0 ? size : 1);
    if (memory == nullptr) throw std::bad_alloc();
    inUse += static_cast<long long>(malloc_usable_size(memory));
    if (inUse > peak) peak = inUse;
    return memory;
}

inline void release(void* memory) noexcept {
    if (memory == nullptr) return;
    inUse -= static_cast<long long>(malloc_usable_size(memory));
    std::free(memory);
}

}  // namespace kalep_heap

void* operator new(std::size_t size) { return kalep_heap::allocate(size); }
void* operator new[](std::size_t size) { return kalep_heap::allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return kalep_heap::allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* memory) noexcept { kalep_heap::release(memory); }
void operator delete[](void* memory) noexcept { kalep_heap::release(memory); }
void operator delete(void* memory, std::size_t) noexcept { kalep_heap::release(memory); }
void operator delete[](void* memory, std::size_t) noexcept { kalep_heap::release(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { kalep_heap::release(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { kalep_heap::release(memory); }
