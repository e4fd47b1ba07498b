// A record as the journal commands print it: a key=value line, a JSON object, a CSV row.
#ifndef PRODLINE_TOOL_STATION_JOURNAL_OUTPUT_H
#define PRODLINE_TOOL_STATION_JOURNAL_OUTPUT_H

#include <string>

#include "record.h"

namespace tool::journal {

std::string RecordLine(const Record &r);
std::string RecordJson(const Record &r);
std::string CsvHeader();
std::string RecordCsv(const Record &r);

} // namespace tool::journal

#endif
