#ifndef PRODLINE_FRAME_LOG_H
#define PRODLINE_FRAME_LOG_H

#include <stdint.h>

#include "prodline_platform/log_service.h"

// The two logging operations. Each use places its literal format as an entry of its own in
// the section "_hilog_" (a function-local static, so an inlined step keeps one entry) and
// passes the entry's offset in the section and the library's dictionary id, from which a
// reader holding the built library can render the record without the format text.
// HiLogPrintDictNew is called directly: a variadic wrapper could not pass the values on.

extern "C" {
// Defined by the linker: the start of the format section, and the GNU build-id note of this
// library (cmake/build-id.ld).
extern const char __start__hilog_[] __attribute__((visibility("hidden")));
extern const unsigned char prodline_build_id_note[] __attribute__((visibility("hidden")));
}

namespace prodline {

constexpr int kLogType = LOG_TYPE_CORE;
constexpr uint32_t kLogDomain = 0x0D004803u;
constexpr const char *kLogTag = "ProdLineKit";
// A GNU note is namesz, descsz and type (4 bytes each), then the name "GNU\0", then the
// descriptor: the build id proper.
constexpr unsigned kBuildIdDescOffset = 16;

// The format's offset in the section. Taken on addresses, not as a pointer difference, since
// the format and the section start are distinct objects to the compiler.
inline uint32_t LogFormatOffset(const char *fmt)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(fmt) -
                                 reinterpret_cast<uintptr_t>(__start__hilog_));
}

// The first four bytes of the build id as a little-endian word: four loads of bytes the
// link placed, no cache and no system call.
inline uint32_t LogDictId()
{
    const unsigned char *id = prodline_build_id_note + kBuildIdDescOffset;
    return uint32_t(id[0]) | uint32_t(id[1]) << 8 | uint32_t(id[2]) << 16 | uint32_t(id[3]) << 24;
}

} // namespace prodline

#define PRODLINE_LOG_AT(level, fmt, ...)                                                        \
    do {                                                                                        \
        static const char prodlineLogFmt[] __attribute__((section("_hilog_"))) = fmt;           \
        HiLogPrintDictNew(prodline::kLogType, (level), prodline::kLogDomain, prodline::kLogTag, \
                          prodline::LogDictId(), prodline::LogFormatOffset(prodlineLogFmt),     \
                          prodlineLogFmt, ##__VA_ARGS__);                                       \
    } while (0)

#define LOGE(fmt, ...) PRODLINE_LOG_AT(LOG_LEVEL_ERROR, fmt, ##__VA_ARGS__)
#define LOGI(fmt, ...) PRODLINE_LOG_AT(LOG_LEVEL_INFO, fmt, ##__VA_ARGS__)

#endif
