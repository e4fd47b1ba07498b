// Where the station tells, as it works, of each line it refused and of why it stopped: a
// stream of the caller's (which a progress line shares) and the caller's words around each
// reason, one line each.
#ifndef PRODLINE_STATION_NOTES_H
#define PRODLINE_STATION_NOTES_H

#include <cstdio>
#include <functional>
#include <string>

namespace station {

struct Notes {
    std::FILE *to = nullptr;
    // The line that tells reason, without its newline.
    std::function<std::string(const std::string &reason)> line;

    void Tell(const std::string &reason) const { std::fprintf(to, "%s\n", line(reason).c_str()); }
};

} // namespace station

#endif
