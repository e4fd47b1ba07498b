// Why the station did not do what it was asked, as a value for its front end to show: the
// request itself was wrong (for the tool, its command line) or the work failed, and the
// reason in words.
#ifndef PRODLINE_STATION_PROBLEM_H
#define PRODLINE_STATION_PROBLEM_H

#include <string>

namespace station {

enum class Fault { kNone, kRequest, kFailed };

struct Problem {
    Fault fault = Fault::kNone;
    std::string reason;
};

} // namespace station

#endif
