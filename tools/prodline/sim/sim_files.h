// The sim state directory as the tool's sim commands and the station's defaults use it: opened
// once (safefile.h: walked from "/", checked, marked), its files reached through that
// descriptor, read only when they are this user's regular files of a bounded size, written by
// whole replacement.
#ifndef PRODLINE_TOOL_SIM_FILES_H
#define PRODLINE_TOOL_SIM_FILES_H

#include <cstddef>
#include <string>

namespace tool {

// The most the tool reads of one state file.
constexpr size_t kStateFileMax = size_t(64) * 1024;

// The open state directory, closed when it goes.
class SimState {
public:
    SimState() = default;
    SimState(const SimState &) = delete;
    SimState &operator=(const SimState &) = delete;
    ~SimState();
    // Opens the state: kAccepted, or kRefused after "CONTEXT: why" (no state, or a refused one).
    int Open(const std::string &context);
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// kRefused after "CONTEXT: the state directory's path is longer than N bytes: 'PREFIX...'
// (M characters)", for a path of the state that is too long (errno ENAMETOOLONG).
int StatePathTooLong(const std::string &context);

// The whole content of the state file rel ("params", "security/hun"), at most max bytes. False
// on failure, with *problem saying why: "is a symbolic link", "is a FIFO, not a regular
// file", "is larger than N bytes", the system's error text, ...
bool ReadStateFile(int state, const char *rel, size_t max, std::string *content,
                   std::string *problem);

// Replaces the state file rel with content (mode 0600). kAccepted; else kRefused after
// "CONTEXT: cannot write PATH: why", also when the new content is in place but may not survive
// a crash (then said so).
int ReplaceStateFile(const std::string &context, int state, const char *rel,
                     const std::string &content);

// Why the last safe-file call failed, as a message puts it after "cannot read PATH: ".
std::string SafeFileReason();

// The path of the state file rel, for messages.
std::string SimPath(const char *rel);

} // namespace tool

#endif
