// A sim state directory of the harness's own for the stand-ins' harnesses: made once per
// process (0700, under the system's temporary directory), named in PRODLINE_SIM_DIR, read
// anew on every call (PRODLINE_SIM_RECHECK_MS=0), and removed when the process exits.
#ifndef PRODLINE_FUZZ_SIM_STATE_H
#define PRODLINE_FUZZ_SIM_STATE_H

#include <string>

#include "harness.h"

namespace fuzz {

const std::string &SimState();
// Writes bytes as the file name of the state directory (parents made), replacing it.
void WriteStateFile(const std::string &name, const Bytes &bytes);
void RemoveStateFile(const std::string &name);

} // namespace fuzz

#endif
