#ifndef PRODLINE_OEMINFO_PRESENCE_H
#define PRODLINE_OEMINFO_PRESENCE_H

#include <stdint.h>

namespace prodline {

// Record 210 keeps the factory flags in sub-records of one 64-byte block each; a flag is
// 8 bytes of a block. The working copy adds one byte that stays zero, so that any text
// taken or logged from the block ends at the block's end at the latest.
constexpr uint32_t kFlagRecord = 210;
constexpr uint32_t kFlagBlockSize = 64;
constexpr uint32_t kFlagSize = 8;
constexpr uint32_t kFlagWorkingCopySize = kFlagBlockSize + 1;

} // namespace prodline

// 0 when sub-record subIdx of record 210 is absent; -1 when it is present, and also when the
// probe fails in any other way. Logs one line either way.
int32_t CheckOeminfoDataIsNull(int32_t subIdx);

#endif
