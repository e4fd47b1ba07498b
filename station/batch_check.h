// sign --check: a batch file read and judged as a batch reads it, with nothing signed.
#ifndef PRODLINE_STATION_BATCH_CHECK_H
#define PRODLINE_STATION_BATCH_CHECK_H

#include "station/notes.h"

namespace station {

// Reads every line of in: each bad line is told in notes with its number and reason (and with
// json also as an object on out), then the counts, the lines "good=G" and "bad=B", or
// {"good":G,"bad":B}; a failed read or write is told in notes too. True when every device
// line is good and everything was read and written.
bool CheckBatch(bool json, int in, int out, const Notes &notes);

} // namespace station

#endif
