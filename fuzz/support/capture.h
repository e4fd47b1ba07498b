// What a call writes to one of the process's standard streams, caught in memory: the tool's
// messages and values are part of its contract.
#ifndef PRODLINE_FUZZ_CAPTURE_H
#define PRODLINE_FUZZ_CAPTURE_H

#include <functional>
#include <string>

namespace fuzz {

// Runs call with fd (1 or 2) writing into a memory file and returns what it wrote there.
std::string Captured(int fd, const std::function<void()> &call);

} // namespace fuzz

#endif
