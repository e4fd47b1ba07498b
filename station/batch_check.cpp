#include "station/batch_check.h"

#include <cstring>

#include "station/sign_batch_input.h"
#include "station/batch_lines.h"
#include "text_values.h"

namespace station {

bool CheckBatch(bool json, int in, int out, const Notes &notes)
{
    BatchReader reader(in);
    DeviceLine line;
    long good = 0, bad = 0;
    int writeError = 0;
    while (writeError == 0 && reader.Next(&line)) {
        if (line.problem.empty()) {
            ++good;
            continue;
        }
        ++bad;
        notes.Tell("line " + std::to_string(line.number) + ": " + line.problem);
        if (json)
            writeError = WriteWhole(out, RefusalLine(line, ""));
    }
    if (reader.ReadError() != 0) {
        notes.Tell("cannot read the batch after line " + std::to_string(reader.LineNumber()) +
                   ": " + std::strerror(reader.ReadError()));
        return false;
    }
    text::Values counts;
    counts.Number("good", good).Number("bad", bad);
    if (writeError == 0)
        writeError = WriteWhole(out, json ? counts.Json() : counts.Lines());
    if (writeError != 0) {
        notes.Tell(std::string("cannot write the report: ") + std::strerror(writeError));
        return false;
    }
    return bad == 0;
}

} // namespace station
