#include "station/batch_check.h"

#include <cstring>

#include "command.h"
#include "station/sign_batch_input.h"
#include "station/batch_lines.h"
#include "values.h"

namespace tool {

int CheckBatch(const std::string &context, bool json, int in, int out, std::FILE *err)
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
        WriteMessage(err, context, "line " + std::to_string(line.number) + ": " + line.problem);
        if (json)
            writeError = WriteWhole(out, RefusalLine(line, ""));
    }
    if (reader.ReadError() != 0)
        return Failure(context, "cannot read the batch after line " +
                                    std::to_string(reader.LineNumber()) + ": " +
                                    std::strerror(reader.ReadError()));
    Values counts;
    counts.Number("good", good).Number("bad", bad);
    if (writeError == 0)
        writeError = WriteWhole(out, json ? counts.Json() : counts.Lines());
    if (writeError != 0)
        return Failure(context,
                       std::string("cannot write the report: ") + std::strerror(writeError));
    return bad == 0 ? kAccepted : kRefused;
}

} // namespace tool
