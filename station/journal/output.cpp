#include "output.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "text.h"
#include "text_values.h"

namespace station::journal {
namespace {

// Every field of a record, named as the columns are; numbers are numbers in JSON.
struct Field {
    const char *name;
    std::string value;
    bool isNumber;
    long long number;
};

// seq and line: the store keeps them within a signed 64-bit integer.
Field NumberField(const char *name, uint64_t n)
{
    return {name, std::to_string(n), true, static_cast<long long>(n)};
}

Field TextField(const char *name, std::string value) { return {name, std::move(value), false, 0}; }

std::vector<Field> Fields(const Record &r)
{
    return {
        TextField("node", r.node),
        NumberField("seq", r.seq),
        TextField("time", FormatUtcMs(r.timeMs)),
        TextField("outcome", r.entry.isSigned ? "signed" : "refused"),
        TextField("hun", text::ToHex(r.entry.hun.data(), r.entry.hun.size())),
        TextField("decode", text::ToHex(r.entry.decode.data(), r.entry.decode.size())),
        TextField("profile", r.entry.profile),
        TextField("word", r.entry.word),
        TextField("key_fingerprint", r.entry.keyFingerprint),
        TextField("key_ref", r.entry.keyRef),
        TextField("proof_sha256", r.entry.proofSha256),
        TextField("proof", text::ToHex(r.entry.proof.data(), r.entry.proof.size())),
        TextField("batch_id", r.entry.batchId),
        NumberField("line", r.entry.line),
        TextField("tool_version", r.toolVersion),
        TextField("prev_hash", HashHex(r.prev)),
        TextField("hash", HashHex(r.hash)),
        TextField("reason", r.entry.reason),
        TextField("client", r.entry.client),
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

text::Values RecordValues(const Record &r)
{
    text::Values values;
    for (const Field &f : Fields(r)) {
        if (f.isNumber)
            values.Number(f.name, f.number);
        else
            values.Text(f.name, f.value);
    }
    return values;
}

} // namespace

std::string RecordLine(const Record &r) { return RecordValues(r).Line(); }

std::string RecordJson(const Record &r) { return RecordValues(r).Json(); }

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

namespace {

text::Values CheckpointValues(const StoredCheckpoint &c)
{
    text::Values values;
    values.Text("node", c.node)
        .Number("size", static_cast<long long>(c.size))
        .Text("checkpoint", c.note);
    return values;
}

} // namespace

std::string CheckpointJson(const StoredCheckpoint &c) { return CheckpointValues(c).Json(); }

std::string CheckpointCsvHeader() { return "\r\nnode,size,checkpoint\r\n"; }

std::string CheckpointCsv(const StoredCheckpoint &c)
{
    return CsvCell(c.node) + "," + std::to_string(c.size) + "," + CsvCell(c.note) + "\r\n";
}

} // namespace station::journal
