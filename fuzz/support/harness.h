// What every harness stands on: a reader over the fuzzer's bytes, a check that aborts on a
// broken contract, and the log lines as the log fake rendered them.
#ifndef PRODLINE_FUZZ_HARNESS_H
#define PRODLINE_FUZZ_HARNESS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

// Reports the broken contract and aborts, so that the fuzzer keeps the input.
[[noreturn]] void Broken(const char *what, const char *file, int line);

#define FUZZ_CHECK(cond) ((cond) ? (void)0 : ::fuzz::Broken(#cond, __FILE__, __LINE__))

// The fuzzer's bytes, taken from the front; past their end every read gives zeros.
class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t U32();
    Bytes Take(size_t n);                    // up to n bytes
    Bytes Segment() { return Take(Byte()); } // a length byte, then that many bytes
    Bytes Rest() { return Take(size_ - at_); }
    bool AtEnd() const { return at_ >= size_; }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

// A copy in a heap block of exactly its size, so that any read past it is caught.
inline Bytes Exact(const Bytes &bytes) { return Bytes(bytes.begin(), bytes.end()); }

// printf into a std::string, as the log fake renders a line (a NUL ends the text).
std::string Format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Every service fake as new, the log capturing; called at the start of each input.
void ResetFakes();
Lines LogLines();

} // namespace fuzz

#endif
