// sign --check: a batch file read and judged as a batch reads it, with nothing signed.
#ifndef PRODLINE_TOOL_STATION_BATCH_CHECK_H
#define PRODLINE_TOOL_STATION_BATCH_CHECK_H

#include <cstdio>
#include <string>

namespace tool {

// Reads every line of in: each bad line is told on err with its number and reason (and with
// json also as an object on out), then the counts, the lines "good=G" and "bad=B", or
// {"good":G,"bad":B}. kAccepted when every device line is good and everything was read and written,
// else kRefused.
int CheckBatch(const std::string &context, bool json, int in, int out, std::FILE *err);

} // namespace tool

#endif
