// A record as the journal commands print it: a key=value line, a JSON object, a CSV row.
#ifndef PRODLINE_STATION_JOURNAL_OUTPUT_H
#define PRODLINE_STATION_JOURNAL_OUTPUT_H

#include <string>

#include "record.h"
#include "store.h"

namespace station::journal {

std::string RecordLine(const Record &r);
std::string RecordJson(const Record &r);
std::string CsvHeader();
std::string RecordCsv(const Record &r);
// A stored checkpoint as export adds it after the records: a JSON line of node, size and
// checkpoint (the signed note verbatim), or in CSV a second table after an empty row.
std::string CheckpointJson(const StoredCheckpoint &c);
std::string CheckpointCsvHeader();
std::string CheckpointCsv(const StoredCheckpoint &c);

} // namespace station::journal

#endif
