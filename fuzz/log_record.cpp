// The host log service's records and their rendering. Whatever the format and the values,
// rendering writes a terminated text of the length it returns inside the buffer given, or
// fails (a %c of an empty value writes a NUL in it, as printf does); a format without a
// conversion renders as itself. For formats whose conversions all
// take a text (flags, width and precision allowed, "{public}" or not), a call's record holds
// each value, escaped, and rendering the record's values gives exactly what printf gives for
// the plain format: the record loses nothing that the line would show.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "log_record.h"

using namespace fuzz;

namespace {

constexpr size_t kValues = 6;

// A record of the values, passed as printf would pass them.
int RecordOf(char *out, size_t size, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = plsim_log_write_record(out, size, 0x1234abcd, 77, fmt, ap);
    va_end(ap);
    return n;
}

size_t Span(const std::string &s, size_t at, const char *set)
{
    while (at < s.size() && std::strchr(set, s[at]) != nullptr)
        ++at;
    return at;
}

// Whether every conversion of fmt is "%%" or takes a text, "%[{public}][flags][width]
// [.precision]s", and how many take one: then the format with "{public}" dropped.
bool TextOnly(const std::string &fmt, std::string *plain, size_t *count)
{
    *count = 0;
    for (size_t i = 0; i < fmt.size(); ++i) {
        *plain += fmt[i];
        if (fmt[i] != '%')
            continue;
        if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
            *plain += '%';
            ++i;
            continue;
        }
        size_t p = fmt.compare(i + 1, 8, "{public}") == 0 ? i + 9 : i + 1;
        size_t spec = p;
        p = Span(fmt, Span(fmt, p, "-+ #0"), "0123456789");
        if (p < fmt.size() && fmt[p] == '.')
            p = Span(fmt, p + 1, "0123456789");
        if (p >= fmt.size() || fmt[p] != 's' || p - spec > 8)
            return false;
        *plain += fmt.substr(spec, p + 1 - spec);
        ++*count;
        i = p;
    }
    return *count <= kValues;
}

std::vector<std::string> Unescaped(const std::string &record)
{
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < record.size(); ++i) {
        if (record[i] == '\t') {
            fields.emplace_back();
        } else if (record[i] == '\\') {
            FUZZ_CHECK(i + 1 < record.size());
            char e = record[++i];
            FUZZ_CHECK(e == 't' || e == 'n' || e == '\\');
            fields.back() += e == 't' ? '\t' : e == 'n' ? '\n' : '\\';
        } else {
            FUZZ_CHECK(record[i] != '\n');
            fields.back() += record[i];
        }
    }
    return fields;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in(data, size);
    size_t room = in.Byte() | in.Byte() << 8;
    Bytes fmtBytes = in.Segment();
    std::string fmt(fmtBytes.begin(), fmtBytes.end());
    fmt = fmt.substr(0, fmt.find('\0'));
    std::vector<std::string> values;
    while (values.size() < kValues) {
        Bytes v = in.Segment();
        values.emplace_back(v.begin(), v.end());
        values.back() = values.back().substr(0, values.back().find('\0'));
    }
    std::vector<const char *> texts;
    for (const std::string &v : values)
        texts.push_back(v.c_str());
    size_t given = in.Byte() % (kValues + 1);

    // Any format, any values, any room.
    Bytes out = Exact(Bytes(room, 0xEE));
    int n = plsim_log_render(room ? reinterpret_cast<char *>(out.data()) : nullptr, room,
                             fmt.c_str(), texts.data(), given);
    FUZZ_CHECK(n >= -1);
    if (n >= 0) {
        FUZZ_CHECK(size_t(n) < room && out[size_t(n)] == 0);
        FUZZ_CHECK(std::strlen(reinterpret_cast<char *>(out.data())) <= size_t(n));
    }
    if (fmt.find('%') == std::string::npos)
        FUZZ_CHECK(n == (fmt.size() < room ? int(fmt.size()) : -1));

    // Text conversions only: the record carries what the line shows.
    std::string plain;
    size_t count = 0;
    if (!TextOnly(fmt, &plain, &count))
        return 0;
    char record[8192];
    int len = RecordOf(record, sizeof record, fmt.c_str(), texts[0], texts[1], texts[2], texts[3],
                       texts[4], texts[5]);
    FUZZ_CHECK(len > 0);
    std::vector<std::string> fields = Unescaped(std::string(record, size_t(len)));
    FUZZ_CHECK(fields.size() == 2 + count && fields[0] == "1234abcd" && fields[1] == "77");
    std::vector<const char *> recorded;
    for (size_t i = 0; i < count; ++i) {
        FUZZ_CHECK(fields[2 + i] == values[i]);
        recorded.push_back(fields[2 + i].c_str());
    }
    char line[4096], want[4096];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int wantLen = std::snprintf(want, sizeof want, plain.c_str(), texts[0], texts[1], texts[2],
                                texts[3], texts[4], texts[5]);
#pragma GCC diagnostic pop
    int lineLen = plsim_log_render(line, sizeof line, fmt.c_str(), recorded.data(), count);
    // Each value is rendered in a piece of 1024 bytes: a line shorter than that must render.
    if (wantLen >= 0 && wantLen < 1024)
        FUZZ_CHECK(lineLen >= 0);
    if (wantLen >= 0 && size_t(wantLen) < sizeof line && lineLen >= 0)
        FUZZ_CHECK(std::string(line, size_t(lineLen)) == std::string(want, size_t(wantLen)));
    return 0;
}
