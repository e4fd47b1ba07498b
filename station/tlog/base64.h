// Standard base64 (RFC 4648 section 4, with padding), as the transparency-log texts write it.
#ifndef PRODLINE_STATION_TLOG_BASE64_H
#define PRODLINE_STATION_TLOG_BASE64_H

#include <cstdint>
#include <string>
#include <vector>

namespace tlog {

std::string Base64(const uint8_t *data, size_t n);
inline std::string Base64(const std::vector<uint8_t> &bytes)
{
    return Base64(bytes.data(), bytes.size());
}
// Only the canonical text of some bytes: padded to a multiple of 4, no other character, and
// no bits set past the last byte, so that each byte string has exactly one text.
bool FromBase64(const std::string &text, std::vector<uint8_t> *bytes);

} // namespace tlog

#endif
