// The lines a batch writes for each device line: a proof, or a refusal with its reason, as
// key=value text or as a JSON object; each a whole line, ended by a newline.
#ifndef PRODLINE_STATION_BATCH_LINES_H
#define PRODLINE_STATION_BATCH_LINES_H

#include <string>

#include "station/sign_batch_input.h"

namespace station {

// line=N hun=HEX decode=HEX proof=HEX, or
// {"line":N,"hun":"HEX","decode":"HEX","proof":"HEX","fingerprint":"HEX"}.
std::string ProofLine(bool json, const DeviceLine &line, const Bytes &proof,
                      const std::string &fingerprint);

// {"line":N,"hun":"HEX","decode":"HEX","reason":"TEXT","fingerprint":"HEX"}, hun and decode
// only when the line gave both as hex, the fingerprint only when there is a key. Text output tells
// refusals on stderr only.
std::string RefusalLine(const DeviceLine &line, const std::string &fingerprint);

// Writes all of text with write(2), so that a line is either out whole or known not to be:
// 0, or errno, what a failed write left of the line on a regular file cut off again.
int WriteWhole(int fd, const std::string &text);

// A reason from elsewhere (a database's error text may span lines) as one message line:
// each run of blanks and line ends as one space, none at the ends.
std::string OneLine(const std::string &text);

} // namespace station

#endif
