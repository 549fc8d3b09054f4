// Large blocks kept for the next input.  Every reading takes a 128 KiB
// search buffer and often a 1 MiB window; under AddressSanitizer each such
// block is a fresh mapping, zeroed page by page and unmapped again, which
// cost more than the reading itself.  Freed large blocks are kept here
// instead, poisoned while they wait, so that a use after the free is still
// reported; a block handed out again starts with the allocator's fill.
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sanitizer/asan_interface.h>

#include "platform/platform.h"

extern "C" {
void* __real__Z9PlatAllocj(u32 size);
void __real__Z8PlatFreePv(void* block);
}

namespace {

enum { Large = 64 * 1024, Kept = 8 };

struct Block {
    void* Memory;
    size_t Size;
};
Block gKept[Kept];

}  // namespace

extern "C" {
void* __wrap__Z9PlatAllocj(u32 size) {
    if (size >= Large) {
        for (Block& b : gKept) {
            if (!b.Memory || b.Size != size) continue;
            void* memory = b.Memory;
            b.Memory = nullptr;
            ASAN_UNPOISON_MEMORY_REGION(memory, size);
            // What a fresh block would hold: the allocator's fill, not the
            // bytes of the last input.
            memset(memory, 0xBE, size < 4096 ? size : 4096);
            return memory;
        }
    }
    return __real__Z9PlatAllocj(size);
}

void __wrap__Z8PlatFreePv(void* block) {
    size_t size = block ? malloc_usable_size(block) : 0;
    if (size >= Large) {
        for (const Block& b : gKept) {
            if (b.Memory != block) continue;
            fprintf(stderr, "fuzz: a block of %zu bytes freed twice\n", size);
            abort();
        }
        for (Block& b : gKept) {
            if (b.Memory) continue;
            b.Memory = block;
            b.Size = size;
            ASAN_POISON_MEMORY_REGION(block, size);
            return;
        }
    }
    __real__Z8PlatFreePv(block);
}
}
