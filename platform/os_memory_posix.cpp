// POSIX page memory (mmap/munmap/madvise).
#include "platform/os_memory.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace zel::platform {

namespace {
constexpr size_t HUGE_PAGE = size_t(2) << 20;
constexpr size_t HUGE_PAGE_HINT = size_t(4) << 20;

// Maps size bytes (a multiple of the page size) starting on a huge-page boundary: the range
// is over-reserved by one huge page and the ends beyond the aligned part are unmapped.
void* map_huge_aligned(size_t size) {
    size_t span = size + HUGE_PAGE;
    void* r = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (r == MAP_FAILED) return nullptr;
    uintptr_t start = reinterpret_cast<uintptr_t>(r);
    uintptr_t aligned = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    if (aligned > start) munmap(r, aligned - start);
    uintptr_t end = aligned + size, span_end = start + span;
    if (span_end > end) munmap(reinterpret_cast<void*>(end), span_end - end);
    return reinterpret_cast<void*>(aligned);
}
}  // namespace

void* allocate_pages(size_t size, bool populate) {
    if (size < HUGE_PAGE) {
        // Pages mapped in one call cost far less than a fault each.
        int extra = populate ? MAP_POPULATE : 0;
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | extra, -1, 0);
        return p == MAP_FAILED ? nullptr : p;
    }
    // Blocks of a huge page or more start on a huge-page boundary and ask for huge pages:
    // where the system gives them, each 2 MB costs one fault instead of 512. Where it does
    // not, the advice is ignored and the pages commit one by one as before.
    size = (size + page_size() - 1) & ~(page_size() - 1);
    void* p = map_huge_aligned(size);
    if (!p) return nullptr;
    madvise(p, size, MADV_HUGEPAGE);
    // Populated after the advice, so that the pages mapped are huge ones where they can be.
    // Very large blocks are left to commit as they are touched.
    if (populate && size < HUGE_PAGE_HINT) commit_pages(p, size);
    return p;
}

bool free_pages(void* address, size_t size) { return munmap(address, size) == 0; }

void* reserve_address_space(size_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void commit_pages(void* address, size_t size) {
#ifdef MADV_POPULATE_WRITE
    // The range need not be page-aligned: widen it to whole pages.
    uintptr_t page = page_size();
    uintptr_t from = reinterpret_cast<uintptr_t>(address) & ~(page - 1);
    uintptr_t to = (reinterpret_cast<uintptr_t>(address) + size + page - 1) & ~(page - 1);
    madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
    (void)address;
    (void)size;
#endif
}

void discard_pages(void* address, size_t size) {
    // Only the whole pages inside the range go: the system refuses a range that does not
    // start on a page, and the partial pages at its ends may hold what lies beside it.
    uintptr_t page = page_size();
    uintptr_t from = (reinterpret_cast<uintptr_t>(address) + page - 1) & ~(page - 1);
    uintptr_t to = (reinterpret_cast<uintptr_t>(address) + size) & ~(page - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

void* move_pages(void* address, size_t size) {
    // A fresh reservation is the destination: the move cannot land where the pages were.
    void* dest = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (dest == MAP_FAILED) return nullptr;
    void* moved = mremap(address, size, size, MREMAP_MAYMOVE | MREMAP_FIXED, dest);
    if (moved == MAP_FAILED) {
        munmap(dest, size);
        return nullptr;
    }
    return moved;
}

size_t page_size() { return (size_t)sysconf(_SC_PAGESIZE); }

}  // namespace zel::platform
