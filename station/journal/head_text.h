// A node's head as text, as `journal verify` reads it back from --head and --heads to find a
// chain cut short.
#ifndef PRODLINE_STATION_JOURNAL_HEAD_TEXT_H
#define PRODLINE_STATION_JOURNAL_HEAD_TEXT_H

#include <string>

#include "station/journal/store.h"

namespace station::journal {

// "NODE:SEQ:HASH", or a line of `journal head` without its end: a valid node id, a sequence of
// 1 to 18 digits and 64 hex digits. False for any other text, with *head as it was.
bool ParseHead(const std::string &text, Head *head);

} // namespace station::journal

#endif
