#include "sim_files.h"

#include <unistd.h>

#include <cerrno>

#include "frame.h"
#include "messages.h"
#include "safefile.h"
#include "sim_parts.h"
#include "state_dir.h"

namespace tool {

std::string SafeFileReason()
{
    // "cannot be written: No space left on device" says no more after "cannot write PATH"
    // than the system's text.
    std::string why = sf_why();
    if (why.rfind("cannot be ", 0) == 0) {
        size_t colon = why.find(": ");
        if (colon != std::string::npos)
            return why.substr(colon + 2);
    }
    return why;
}

int StatePathTooLong(const std::string &context)
{
    return Failure(context, std::string("the state directory's path ") + sf_why() + ": " +
                                SimDir() + "; refusing to use it");
}

SimState::~SimState()
{
    if (fd_ >= 0)
        close(fd_);
}

int SimState::Open(const std::string &context)
{
    int fd = sim_state_open();
    if (fd < 0 && errno == ENAMETOOLONG)
        return StatePathTooLong(context);
    if (fd == SIM_NO_STATE)
        return Failure(context, "no sim state at " + SimDir() + " (it " + sf_why() +
                                    "); run 'prodline sim init' first");
    if (fd < 0)
        return Failure(context,
                       "the state directory " + SimDir() + " " + sf_why() + "; refusing to use it");
    fd_ = fd;
    return kAccepted;
}

bool ReadStateFile(int state, const char *rel, size_t max, std::string *content,
                   std::string *problem)
{
    std::string text(max, '\0');
    ssize_t n = sf_read_at(state, rel, &text[0], text.size(), nullptr);
    if (n < 0) {
        *problem = SafeFileReason();
        return false;
    }
    // The buffer was made max bytes long, so it is cut to the n bytes read. An empty file gives an
    // empty string and still counts as success; callers that need content test for that
    // themselves.
    text.resize(size_t(n));
    // Reached only on success, so a failed read leaves *content as it was.
    content->swap(text);
    return true;
}

int ReplaceStateFile(const std::string &context, int state, const char *rel,
                     const std::string &content)
{
    if (sf_replace_at(state, rel, content.data(), content.size()) == SF_REPLACED)
        return kAccepted;
    return Failure(context, "cannot write " + SimPath(rel) + ": " + SafeFileReason());
}

std::string SimPath(const char *rel) { return SimDir() + "/" + rel; }

} // namespace tool
