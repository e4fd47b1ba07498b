/*
 * Computes the result, bytes and log lines that the library's calls are compared with. Hex text
 * goes through ModelStringToBin, which ModelTlvStrToBin wraps to yield a blob; ModelCheck runs
 * ModelParse on a blob, then compares its first two values with the caller's. Each model starts at
 * result -1 and sets 0 only when its checks have passed, so an early return is a failure that
 * keeps the lines logged so far. The order of the checks matters, because it decides which line is
 * logged.
 */
#include "model.h"

#include <cerrno>
#include <cstring>

namespace fuzz {

namespace {

constexpr uint32_t kHexMaxBytes = 24576;

uint16_t Le16(const Bytes &b, uint32_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

bool SameBytes(const uint8_t *a, const uint8_t *b, uint32_t n)
{
    return n == 0 || std::memcmp(a, b, n) == 0;
}

// The comparison of one element with what the caller expects.
bool ElementMatches(uint8_t type, const Bytes &value, const TlvInfo *info, Lines *lines)
{
    const char *fmt = "CheckTlvCmdAndPlaintext: type = 0x%02x, len = 0x%02x\n";
    if (info == nullptr || info->buf == nullptr || info->bufLen == 0) {
        lines->push_back("CheckTlvCmdAndPlaintext: invalid info\n");
        return false;
    }
    // A length mismatch logs the blob's length, not the expected one; for differing bytes below,
    // the two are equal.
    if (info->bufLen != value.size()) {
        lines->push_back(Format(fmt, type, unsigned(value.size())));
        return false;
    }
    if (!SameBytes(value.data(), info->buf, info->bufLen)) {
        lines->push_back(Format(fmt, type, info->bufLen));
        return false;
    }
    return true;
}

} // namespace

HexDecode ModelStringToBin(const uint8_t *text, uint32_t strLen, uint32_t numLen)
{
    HexDecode out{-1, {}, {}};
    if (numLen == 0 || numLen > kHexMaxBytes || uint64_t(numLen) * 2 > strLen) {
        out.lines.push_back(Format("ConvertStringToBin: parameter invalid, numLen %u, strLen %u\n",
                                   numLen, strLen));
        return out;
    }
    int high = 0, low = 0; // a failed pair logs the nibble of the pair before
    for (uint32_t i = 0; i < numLen; ++i) {
        int h = HexValue(text[2 * i]);
        if (h < 0) {
            out.lines.push_back(Format("ConvertCharToBin: bad charValue %c\n", char(text[2 * i])));
            out.lines.push_back(
                Format("ConvertStringToBin: get highByte %d fail, idxNum %u\n", high, i));
            return out;
        }
        // Stored only after the check, so the failure line above still prints the earlier nibble:
        // "12x4" fails in pair 1 and logs highByte 1, while a failure in pair 0 logs 0.
        high = h;
        int l = HexValue(text[2 * i + 1]);
        if (l < 0) {
            out.lines.push_back(
                Format("ConvertCharToBin: bad charValue %c\n", char(text[2 * i + 1])));
            out.lines.push_back(
                Format("ConvertStringToBin: get lowByte %d fail, idxNum %u\n", low, i));
            return out;
        }
        low = l;
        // Bytes of earlier pairs stay in written when a later pair fails: "12zz" returns -1 with
        // 0x12 written.
        out.written.push_back(uint8_t(high << 4 | low));
    }
    out.result = 0;
    return out;
}

TlvText ModelTlvStrToBin(const uint8_t *text, uint32_t strLen)
{
    // bufLen is set before any check, so a failed conversion reports it too; 5 characters give 2,
    // dropping the odd one.
    TlvText out{-1, strLen / 2, {}, {}};
    if (strLen < 2) {
        out.lines.push_back("ConvertTlvStrToBin: tlvInfo->bufLen is invalid zero\n");
        return out;
    }
    HexDecode decoded = ModelStringToBin(text, strLen, out.bufLen);
    out.lines = decoded.lines;
    // On failure the partly decoded bytes are dropped and blob stays empty.
    if (decoded.result == 0) {
        out.result = 0;
        out.blob = decoded.written;
    }
    return out;
}

TlvParse ModelParse(const Bytes &blob, uint32_t tlvSize)
{
    TlvParse out{-1, {0, 0, 0}, {0, 0, 0}, {}, {}};
    const uint32_t bufLen = uint32_t(blob.size());
    if (bufLen == 0) {
        out.lines.push_back("ParseTlvInfoParamsCheck: invalid tlvInfo\n");
        return out;
    }
    if (tlvSize != 3) {
        out.lines.push_back(
            Format("ParseTlvInfoParamsCheck: invalid tlvArray, tlvSize = 0x%02x\n", tlvSize));
        return out;
    }
    // The size test comes first because the reads after it need three bytes. A body length of 15
    // requires a blob of exactly 18.
    if (bufLen < 3 || blob[0] != 0xFD || Le16(blob, 1) + 3u != bufLen) {
        out.lines.push_back(
            Format("CheckTlvHeadInfo: bufLen = 0x%02x, offset = 0x%02x\n", bufLen, 3u));
        return out;
    }
    const char *bounds = "%s: invalid params, offset = %u, bufLen = %u\n";
    uint32_t offset = 3;
    for (uint32_t index = 0; index < 3; ++index) {
        // One byte must follow the type, so a lone last byte fails here with its type left at 0.
        if (offset + 1 >= bufLen) {
            out.lines.push_back(Format(bounds, "ParseTlvInfoForType", offset, bufLen));
            return out;
        }
        out.type[index] = blob[offset];
        out.lines.push_back(Format("ParseTlvInfoForType: tlv type = 0x%02x\n", out.type[index]));
        // Wants the three head bytes and at least one more. A zero-length element at the very end
        // therefore fails here, with its type recorded but its len still 0; one with bytes after
        // it gets as far as the len == 0 case.
        if (offset + 3 >= bufLen) {
            out.lines.push_back(Format(bounds, "ParseTlvInfoForLen", offset + 1, bufLen));
            return out;
        }
        uint16_t len = Le16(blob, offset + 1);
        out.len[index] = len;
        out.lines.push_back(Format("ParseTlvInfoForLen: tlv len = 0x%02x\n", len));
        offset += 3;
        if (offset + len > bufLen) {
            out.lines.push_back(Format(bounds, "ParseTlvInfoForInfo", offset, bufLen));
            return out;
        }
        if (len == 0) { // the bounds-checked copy refuses a destination of size 0
            out.lines.push_back(
                Format("ParseTlvInfoForInfo: memcpy info error, rc = %d\n", EINVAL));
            return out;
        }
        // Checked after the length and bounds, so an element wrong in both ways logs the bounds or
        // copy failure. Its type and len stay recorded either way.
        if (out.type[index] != index + 1) {
            out.lines.push_back(
                Format("CheckTlvTypeValid: check type failed, index = %u\n", index));
            return out;
        }
        out.value[index] = Bytes(blob.begin() + offset, blob.begin() + offset + len);
        offset += len;
    }
    // Three good elements are not enough: bytes left over after the third refuse the blob.
    if (offset != bufLen) {
        out.lines.push_back(Format("ParseEachTlvType: offset = 0x%02x\n", offset));
        return out;
    }
    out.result = 0;
    return out;
}

TlvCheck ModelCheck(const Bytes &blob, const TlvInfo *cmdWord, const TlvInfo *plaintext,
                    int32_t pssResult)
{
    TlvCheck out{-1, false, {}, {}, {}};
    TlvParse parsed = ModelParse(blob, 3);
    out.lines = parsed.lines;
    if (parsed.result != 0)
        return out;
    // The || stops at the first mismatch, so a wrong command word logs one line and the plaintext
    // is not compared.
    if (!ElementMatches(1, parsed.value[0], cmdWord, &out.lines) ||
        !ElementMatches(2, parsed.value[1], plaintext, &out.lines))
        return out;
    // Set before pssResult is looked at, since a service that refuses has still been called with
    // this data and signature.
    out.pssCalled = true;
    out.data = parsed.value[0];
    out.data.insert(out.data.end(), parsed.value[1].begin(), parsed.value[1].end());
    out.signature = parsed.value[2];
    if (pssResult != 0) {
        out.lines.push_back("CheckTlvDataForSignature: rsa check fail\n");
        return out;
    }
    out.result = 0;
    return out;
}

} // namespace fuzz
