#include "section_format.h"

#include "file_appender.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>

namespace covlog {

void TextSink::put(const char *s, std::size_t n) {
    while (n > 0) {
        if (pos_ == cap_ && !spill()) return;
        std::size_t k = cap_ - pos_;
        if (k > n) k = n;
        std::memcpy(buf_ + pos_, s, k);
        pos_ += k;
        s += k;
        n -= k;
    }
}

void TextSink::put_header(const char *name) {
    if (name == nullptr || name[0] == '\0') return;
    put('#');
    put(name, std::strlen(name));
    put('\n');
}

bool TextSink::spill() {
    if (out_ == nullptr) return false;
    out_->append(buf_, pos_);
    pos_ = 0;
    return true;
}

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;

// A large record's buffer is new memory, formatted into once and written
// from once, so much of its cost is faulting its pages in: 5,000 faults for
// the 21 MB of a million values in 4 KiB pages, each dearer still where the
// machine is virtual. From kHugePage on the buffer is mapped on 2 MiB
// boundaries and offered for transparent huge pages, which take 11 faults;
// where the system gives none, it is ordinary memory. `mapped` receives the
// length to unmap.
char *map_record(std::size_t size, std::size_t &mapped) {
    mapped = (size + kHugePage - 1) / kHugePage * kHugePage;
    void *m = ::mmap(nullptr, mapped + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    char *const raw = static_cast<char *>(m);
    char *const start = raw + (kHugePage - reinterpret_cast<std::uintptr_t>(raw) % kHugePage) % kHugePage;
    if (start > raw) ::munmap(raw, std::size_t(start - raw));
    const std::size_t tail = std::size_t(raw + mapped + kHugePage - (start + mapped));
    if (tail > 0) ::munmap(start + mapped, tail);
    ::madvise(start, mapped, MADV_HUGEPAGE);
    return start;
}

// The buffer of the latest large record, kept for the next one: a program
// that writes large records one after another faults their pages in once.
// Between calls its pages are the kernel's to take back (MADV_FREE), so
// memory wanted elsewhere is not held; one larger than kKeptMost, or than
// twice the record, is unmapped instead. The slot's state: empty, busy (a
// call is putting or taking), full.
constexpr std::size_t kKeptMost = std::size_t(256) << 20;
enum : int { kEmpty, kBusy, kFull };
std::atomic<int> g_kept_state{kEmpty};
char *g_kept = nullptr;
std::size_t g_kept_mapped = 0;

char *take_kept(std::size_t size, std::size_t &mapped) {
    int full = kFull;
    if (!g_kept_state.compare_exchange_strong(full, kBusy, std::memory_order_acquire)) return nullptr;
    char *const start = g_kept;
    const std::size_t have = g_kept_mapped;
    g_kept_state.store(kEmpty, std::memory_order_release);
    if (have < size || have > 2 * size + kHugePage) {
        ::munmap(start, have);
        return nullptr;
    }
    mapped = have;
    return start;
}

void give_back(char *start, std::size_t mapped) {
    int empty = kEmpty;
    if (mapped > kKeptMost || !g_kept_state.compare_exchange_strong(empty, kBusy, std::memory_order_acquire)) {
        ::munmap(start, mapped);
        return;
    }
    ::madvise(start, mapped, MADV_FREE);
    g_kept = start;
    g_kept_mapped = mapped;
    g_kept_state.store(kFull, std::memory_order_release);
}

}  // namespace

RecordBuffer::RecordBuffer(std::size_t size, FileAppender &out) : TextSink(inline_, kInlineSize, &out) {
    if (size <= kInlineSize) return;
    if (size >= kHugePage) {
        heap_ = take_kept(size, mapped_);
        if (heap_ == nullptr) heap_ = map_record(size, mapped_);
    } else {
        heap_ = static_cast<char *>(std::malloc(size));
    }
    if (heap_ == nullptr) return;
    buf_ = heap_;
    cap_ = size;
}

RecordBuffer::~RecordBuffer() {
    if (mapped_ != 0) give_back(heap_, mapped_);
    else std::free(heap_);
}

}  // namespace covlog
