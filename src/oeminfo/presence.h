#ifndef PRODLINE_OEMINFO_PRESENCE_H
#define PRODLINE_OEMINFO_PRESENCE_H

#include <stdint.h>

#include "facts/prodline_facts.h"

namespace prodline {

// The flag layout of record 210 (see prodline_facts.h). The working copy adds one byte that
// stays zero, so that any text taken or logged from the block ends at the block's end at the
// latest.
constexpr uint32_t kFlagRecord = PRODLINE_FLAG_RECORD;
constexpr uint32_t kFlagBlockSize = PRODLINE_FLAG_BLOCK_SIZE;
constexpr uint32_t kFlagSize = PRODLINE_FLAG_SIZE;
constexpr uint32_t kFlagWorkingCopySize = kFlagBlockSize + 1;

} // namespace prodline

// 0 when sub-record subIdx of record 210 is absent; -1 when it is present, and also when the
// probe fails in any other way. Logs one line either way.
int32_t CheckOeminfoDataIsNull(int32_t subIdx);

#endif
