#include "output.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "command.h"
#include "values.h"

namespace tool::journal {
namespace {

// Every field of a record, named as the columns are; numbers and hex stay unquoted in JSON.
struct Field {
    const char *name;
    std::string value;
    bool number;
};

std::vector<Field> Fields(const Record &r)
{
    return {
        {"node", r.node, false},
        {"seq", std::to_string(r.seq), true},
        {"time", FormatUtcMs(r.timeMs), false},
        {"outcome", r.entry.isSigned ? "signed" : "refused", false},
        {"hun", ToHex(r.entry.hun.data(), r.entry.hun.size()), false},
        {"decode", ToHex(r.entry.decode.data(), r.entry.decode.size()), false},
        {"profile", r.entry.profile, false},
        {"word", r.entry.word, false},
        {"key_fingerprint", r.entry.keyFingerprint, false},
        {"key_ref", r.entry.keyRef, false},
        {"proof_sha256", r.entry.proofSha256, false},
        {"proof", ToHex(r.entry.proof.data(), r.entry.proof.size()), false},
        {"batch_id", r.entry.batchId, false},
        {"line", std::to_string(r.entry.line), true},
        {"tool_version", r.toolVersion, false},
        {"prev_hash", HashHex(r.prev), false},
        {"hash", HashHex(r.hash), false},
        {"reason", r.entry.reason, false},
    };
}

std::string CsvCell(const std::string &text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

} // namespace

std::string RecordLine(const Record &r)
{
    std::string line;
    for (const Field &f : Fields(r)) {
        if (!line.empty())
            line += ' ';
        line += std::string(f.name) + "=" + Escaped(f.value);
    }
    return line + "\n";
}

std::string RecordJson(const Record &r)
{
    std::string json = "{";
    for (const Field &f : Fields(r)) {
        if (json.size() > 1)
            json += ',';
        json += JsonString(f.name) + ":" + (f.number ? f.value : JsonString(f.value));
    }
    return json + "}\n";
}

std::string CsvHeader()
{
    std::string header;
    for (const Field &f : Fields(Record{}))
        header += (header.empty() ? "" : ",") + std::string(f.name);
    return header + "\r\n";
}

std::string RecordCsv(const Record &r)
{
    std::string row;
    bool first = true;
    for (const Field &f : Fields(r)) {
        row += (first ? "" : ",") + CsvCell(f.value);
        first = false;
    }
    return row + "\r\n";
}

} // namespace tool::journal
