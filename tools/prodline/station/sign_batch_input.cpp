#include "sign_batch_input.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "command.h"

namespace tool {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string> Fields(const std::string &text)
{
    std::vector<std::string> fields;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsBlank(text[i]))
            ++i;
        size_t start = i;
        while (i < text.size() && !IsBlank(text[i]))
            ++i;
        if (i > start)
            fields.push_back(text.substr(start, i - start));
    }
    return fields;
}

void ParseDeviceLine(const std::string &text, DeviceLine *line)
{
    std::vector<std::string> fields = Fields(text.substr(0, text.find('#')));
    if (fields.size() != 2) {
        line->problem = "expected HUN_HEX and DECODE_HEX, found " + std::to_string(fields.size()) +
                        " field" + (fields.size() == 1 ? "" : "s");
        return;
    }
    std::string problem = HexProblem(fields[0], &line->hun);
    if (!problem.empty()) {
        line->problem = "HUN_HEX " + Excerpt(Escaped(fields[0])) + " " + problem;
        return;
    }
    problem = HexProblem(fields[1], &line->decode);
    if (!problem.empty()) {
        line->problem = "DECODE_HEX " + Excerpt(Escaped(fields[1])) + " " + problem;
        return;
    }
    line->problem =
        MakePlaintext(line->decode, line->hun, &line->plaintext, "DECODE_HEX", "HUN_HEX");
}

// A line with a single field still counts here, so it is reported as bad and not skipped.
bool HoldsDevice(const std::string &text)
{
    for (char c : text) {
        if (c == '#')
            return false;
        if (!IsBlank(c))
            return true;
    }
    return false;
}

} // namespace

bool BatchReader::Next(DeviceLine *line)
{
    for (;;) {
        std::string text;
        bool tooLong = false, any = false;
        int c;
        while ((c = std::getc(in_)) != EOF && c != '\n') {
            any = true;
            if (text.size() < kMaxBatchLineBytes)
                text.push_back(static_cast<char>(c));
            else
                tooLong = true;
        }
        if (c == EOF && std::ferror(in_)) {
            readError_ = errno != 0 ? errno : EIO;
            return false;
        }
        if (c == EOF && !any)
            return false;
        ++lineNumber_;
        if (!tooLong && !HoldsDevice(text))
            continue;
        *line = DeviceLine();
        line->number = lineNumber_;
        if (tooLong)
            line->problem = "longer than " + std::to_string(kMaxBatchLineBytes) + " characters";
        else
            ParseDeviceLine(text, line);
        return true;
    }
}

int CountDeviceLines(std::FILE *in, long *count)
{
    *count = -1;
    struct stat st;
    long start = std::ftell(in);
    if (fstat(fileno(in), &st) != 0 || !S_ISREG(st.st_mode) || start < 0)
        return 0;
    BatchReader reader(in);
    DeviceLine line;
    long lines = 0;
    while (reader.Next(&line))
        ++lines;
    if (reader.ReadError() != 0)
        return reader.ReadError();
    std::clearerr(in);
    if (std::fseek(in, start, SEEK_SET) != 0)
        return errno != 0 ? errno : EIO;
    *count = lines;
    return 0;
}

} // namespace tool
