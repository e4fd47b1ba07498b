// Memory followed by a page that may not be touched: a buffer placed at its end faults on the
// first access past it, in every build and under qemu too, where no sanitizer watches.
#ifndef PRODLINE_TESTS_SUPPORT_GUARDED_PAGES_H
#define PRODLINE_TESTS_SUPPORT_GUARDED_PAGES_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

class GuardedPages {
public:
    explicit GuardedPages(size_t capacity)
        : page_(size_t(sysconf(_SC_PAGESIZE))), readable_((capacity + page_ - 1) / page_ * page_),
          base_(mmap(nullptr, readable_ + page_, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))
    {
        if (base_ == MAP_FAILED)
            throw std::runtime_error("mmap of guarded pages failed");
        if (mprotect(End(), page_, PROT_NONE) != 0) {
            munmap(base_, readable_ + page_);
            throw std::runtime_error("mprotect of the guard page failed");
        }
    }
    ~GuardedPages() { munmap(base_, readable_ + page_); }
    GuardedPages(const GuardedPages &) = delete;
    GuardedPages &operator=(const GuardedPages &) = delete;

    // The last n bytes before the guard page, filled with fill.
    uint8_t *Last(size_t n, uint8_t fill)
    {
        if (n > readable_)
            throw std::length_error("more than the guarded pages hold");
        uint8_t *at = End() - n;
        memset(at, fill, n);
        return at;
    }

    // A copy of n bytes that ends right before the guard page.
    template <typename T> T *LastCopy(const T *data, size_t n)
    {
        T *at = reinterpret_cast<T *>(Last(n * sizeof(T), 0));
        memcpy(at, data, n * sizeof(T));
        return at;
    }

private:
    uint8_t *End() { return static_cast<uint8_t *>(base_) + readable_; }

    size_t page_;
    size_t readable_;
    void *base_;
};

#endif
