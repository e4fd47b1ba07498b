// What the PostgreSQL store reads from its results, apart from the connection: each value as
// libpq hands it out of a binary-format result (a bigint as 8 bytes big-endian, text and bytea
// as their bytes), so that whatever bytes come back, from the server or from whoever writes
// its tables, are decoded by code that can be fed them on its own.
#ifndef PRODLINE_STATION_JOURNAL_POSTGRES_ROWS_H
#define PRODLINE_STATION_JOURNAL_POSTGRES_ROWS_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record.h"

namespace station::journal {

// One column's value: its bytes, or none for SQL NULL.
using PgValue = std::optional<std::string_view>;

// Text and bytea: the bytes; NULL reads as empty.
std::string PgText(const PgValue &value);
std::vector<uint8_t> PgBytes(const PgValue &value);
// A bigint: its 8 bytes big-endian, two's complement; -1 for NULL or any other length.
int64_t PgNumber(const PgValue &value);
// A stored hash of 32 bytes; one of any other length keeps what fits, and then never matches.
Hash PgHash(const PgValue &value);

// A record from the columns of PRODLINE_JOURNAL_COLUMNS, in their order.
constexpr size_t kPgRecordColumns = 19;
Record PgRecord(const std::array<PgValue, kPgRecordColumns> &row);

} // namespace station::journal

#endif
