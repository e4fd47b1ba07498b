#include "logdict.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "elf_reader.h"
#include "log_record.h"

namespace logdict {
namespace {

std::vector<std::string> SplitTabs(const std::string &line)
{
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '\t') {
            fields.emplace_back();
        } else if (c == '\\' && i + 1 < line.size()) {
            char e = line[++i];
            fields.back() += e == 't' ? '\t' : e == 'n' ? '\n' : e;
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// Digits of the base only, as the log service writes them: strtoul alone would also take
// space, a sign and a "0x" before them, and a record read so is another record than it shows.
bool ParseUnsigned(const std::string &text, int base, uint32_t *out)
{
    if (text.empty() || text.size() > 10)
        return false;
    for (char c : text)
        if (!(base == 16 ? std::isxdigit(static_cast<unsigned char>(c))
                         : std::isdigit(static_cast<unsigned char>(c))))
            return false;
    char *end = nullptr;
    unsigned long v = std::strtoul(text.c_str(), &end, base);
    if (*end != '\0' || v > 0xFFFFFFFFul)
        return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

} // namespace

std::optional<Dictionary> Load(const std::string &libraryPath, std::string *error)
{
    std::optional<elf::File> lib = elf::File::Load(libraryPath);
    if (!lib) {
        *error = libraryPath + " is no readable ELF64 file";
        return std::nullopt;
    }
    std::vector<uint8_t> id = lib->BuildId();
    std::optional<elf::Section> section = lib->FindSection("_hilog_");
    if (id.size() < 4 || !section) {
        *error = libraryPath + " has no build id or no _hilog_ section";
        return std::nullopt;
    }
    Dictionary dict{
        uint32_t(id[0]) | uint32_t(id[1]) << 8 | uint32_t(id[2]) << 16 | uint32_t(id[3]) << 24, {}};
    std::vector<uint8_t> bytes = lib->Contents(*section);
    // A section that lies outside the file would load as a dictionary without any format.
    if (bytes.empty() && section->size > 0) {
        *error = libraryPath + " has a _hilog_ section outside the file";
        return std::nullopt;
    }
    // Entries are NUL-terminated texts, possibly padded apart with NUL bytes.
    for (size_t at = 0; at < bytes.size();) {
        if (bytes[at] == 0) {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < bytes.size() && bytes[end] != 0)
            ++end;
        dict.formats.emplace(static_cast<uint32_t>(at),
                             std::string(bytes.begin() + at, bytes.begin() + end));
        at = end;
    }
    return dict;
}

bool Render(const Dictionary &dict, const std::string &record, std::string *text,
            std::string *error)
{
    std::vector<std::string> fields = SplitTabs(record);
    uint32_t dictId = 0, offset = 0;
    if (fields.size() < 2 || !ParseUnsigned(fields[0], 16, &dictId) ||
        !ParseUnsigned(fields[1], 10, &offset)) {
        *error = "not a log record: " + record;
        return false;
    }
    if (dictId != dict.dictId) {
        char ids[64];
        std::snprintf(ids, sizeof ids, "%08x, not %08x", dictId, dict.dictId);
        *error = std::string("record of another library: dictionary id ") + ids;
        return false;
    }
    auto format = dict.formats.find(offset);
    if (format == dict.formats.end()) {
        *error = "no format at offset " + fields[1];
        return false;
    }
    std::vector<const char *> values;
    for (size_t i = 2; i < fields.size(); ++i)
        values.push_back(fields[i].c_str());
    char out[4096];
    if (plsim_log_render(out, sizeof out, format->second.c_str(), values.data(), values.size()) <
        0) {
        *error = "values do not fit the format at offset " + fields[1];
        return false;
    }
    *text = out;
    return true;
}

} // namespace logdict
