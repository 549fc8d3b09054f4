// The memory of the module as shipped (linked statically): each block is a
// mapping of its own, taken from the system and given back whole.  The
// module asks for few blocks, most of them large (the decoder's window, the
// writer's ring, the archive's read-ahead), so a general allocator would
// only cost it: the C library's takes some 6 KiB of the 112 KiB budget.
// Built into the static modules alone; every other program keeps its C
// library's allocator (the tests' sanitizers need theirs).
#include <errno.h>
#include <stddef.h>
#include <string.h>
#include <sys/mman.h>

namespace {

// Before each block: the size of its mapping, and room that keeps the block
// aligned as malloc's are.
struct alignas(16) BlockHead {
    size_t Mapped;
};

BlockHead* HeadOf(void* block) { return (BlockHead*)block - 1; }

}  // namespace

extern "C" {

void* malloc(size_t size) {
    size_t total = size + sizeof(BlockHead);
    if (total < size) {
        errno = ENOMEM;
        return nullptr;
    }
    void* mapped = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        errno = ENOMEM;
        return nullptr;
    }
    BlockHead* head = (BlockHead*)mapped;
    head->Mapped = total;
    return head + 1;
}

void free(void* block) {
    if (block) munmap(HeadOf(block), HeadOf(block)->Mapped);
}

// Mapped memory comes zeroed.
void* calloc(size_t count, size_t size) {
    if (size && count > (size_t)-1 / size) {
        errno = ENOMEM;
        return nullptr;
    }
    return malloc(count * size);
}

void* realloc(void* block, size_t size) {
    if (!block) return malloc(size);
    size_t have = HeadOf(block)->Mapped - sizeof(BlockHead);
    if (size <= have) return block;
    void* bigger = malloc(size);
    if (bigger) {
        memcpy(bigger, block, have);
        free(block);
    }
    return bigger;
}

}  // extern "C"
