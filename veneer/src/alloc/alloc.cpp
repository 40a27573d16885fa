// Replaces the global allocation functions so that running out of memory reports how much was
// asked for before the process aborts.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

// Formats into a stack buffer and writes with write(2) straight to stderr, because allocating or
// using buffered stdio here could itself need memory.
[[noreturn]] void allocation_failed(std::size_t size) {
    char message[96];
    const int length =
        std::snprintf(message, sizeof message, "memory allocation of %zu bytes failed\n", size);
    if (length > 0) {
        [[maybe_unused]] auto written =
            write(STDERR_FILENO, message, static_cast<std::size_t>(length));
    }
    std::abort();
}

void* allocate(std::size_t size) {
    // A zero-byte request asks malloc for one byte. That way new does not receive the null pointer
    // that malloc(0) is allowed to return.
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    allocation_failed(size);
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
    void* p = nullptr;
    const auto align = static_cast<std::size_t>(alignment);
    // posix_memalign requires an alignment that is a multiple of sizeof(void*), so smaller
    // alignments are raised to it; asking for 4 on a build with 8-byte pointers uses 8.
    if (posix_memalign(&p, align < sizeof(void*) ? sizeof(void*) : align, size == 0 ? 1 : size) ==
        0) {
        return p;
    }
    allocation_failed(size);
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, std::align_val_t a) {
    return allocate_aligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a) {
    return allocate_aligned(size, a);
}
// Every delete form releases with free, which matches both malloc and posix_memalign. The size and
// alignment arguments are ignored.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
