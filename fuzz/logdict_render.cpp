// `prodline logdict LIBRARY --render FILE` over a records file someone else wrote, against the
// dictionary of a small library (three formats: text and number conversions, none). The file is the
// input's lines, each either the input's bytes or a record made right for one of the library's
// formats, with values of the input written as the record format writes them. Whatever the file:
// the command prints the records that render, in order, says why for each one that does not (one
// message line each, and exit 1), and renders only records whose dictionary id and offset are hex
// and decimal digits naming a format of this library; a record made right renders as the log
// service renders its format with its values.
#include <cctype>
#include <cstdio>
#include <fstream>

#include "capture.h"
#include "frame.h"
#include "harness.h"
#include "log_record.h"
#include "logdict.h"
#include "sim_state.h"

using namespace fuzz;

namespace {

const logdict::Dictionary &Dict()
{
    static const logdict::Dictionary *dict = [] {
        std::string error;
        std::optional<logdict::Dictionary> loaded = logdict::Load(PRODLINE_FUZZ_LIBRARY, &error);
        FUZZ_CHECK(loaded.has_value() && !loaded->formats.empty());
        return new logdict::Dictionary(*loaded);
    }();
    return *dict;
}

std::string Escape(const std::string &value)
{
    std::string out;
    for (char c : value)
        out += c == '\t' ? "\\t" : c == '\n' ? "\\n" : c == '\\' ? "\\\\" : std::string(1, c);
    return out;
}

// A record of the format at the index the input names, with up to four values of its own.
std::string MadeRecord(Input &in, std::vector<std::string> *values, std::string *format)
{
    const logdict::Dictionary &dict = Dict();
    auto at = dict.formats.begin();
    std::advance(at, in.U32() % dict.formats.size());
    *format = at->second;
    char id[16];
    std::snprintf(id, sizeof id, "%08x", dict.dictId);
    std::string record = std::string(id) + "\t" + std::to_string(at->first);
    for (int n = in.Byte() % 5; n > 0; --n) {
        Bytes bytes = in.Segment();
        std::string value(bytes.begin(), std::find(bytes.begin(), bytes.end(), 0));
        values->push_back(value);
        record += "\t" + Escape(value);
    }
    return record;
}

bool Digits(const std::string &text, size_t from, size_t to, int (*is)(int))
{
    if (to <= from)
        return false;
    for (size_t i = from; i < to; ++i)
        if (!is(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

// A record that renders starts with the id in 8 hex digits and the offset in decimal digits.
void CheckRendered(const std::string &record)
{
    size_t tab = record.find('\t');
    FUZZ_CHECK(tab == 8 && Digits(record, 0, 8, isxdigit));
    size_t end = record.find('\t', tab + 1);
    end = end == std::string::npos ? record.size() : end;
    FUZZ_CHECK(Digits(record, tab + 1, end, isdigit));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const logdict::Dictionary &dict = Dict();
    Input in(data, size);
    std::string file, expected;
    size_t refused = 0;
    for (int line = 0; line < 8 && !in.AtEnd(); ++line) {
        std::string record;
        std::vector<std::string> values;
        std::string format;
        const bool made = in.Byte() & 1;
        if (made) {
            record = MadeRecord(in, &values, &format);
        } else {
            Bytes bytes = in.Segment();
            record.assign(bytes.begin(), std::find(bytes.begin(), bytes.end(), '\n'));
        }
        file += record + "\n";
        if (record.empty())
            continue;
        std::string text, why;
        if (!logdict::Render(dict, record, &text, &why)) {
            FUZZ_CHECK(!why.empty());
            ++refused;
            continue;
        }
        CheckRendered(record);
        if (made) {
            std::vector<const char *> texts;
            for (const std::string &v : values)
                texts.push_back(v.c_str());
            char out[4096];
            FUZZ_CHECK(plsim_log_render(out, sizeof out, format.c_str(), texts.data(),
                                        texts.size()) >= 0 &&
                       text == out);
        }
        expected += text.empty() || text.back() != '\n' ? text + "\n" : text;
    }
    WriteStateFile("records", Bytes(file.begin(), file.end()));

    std::string path = SimState() + "/records", library = PRODLINE_FUZZ_LIBRARY;
    std::vector<char *> argv = {const_cast<char *>("prodline"),
                                const_cast<char *>("logdict"),
                                library.data(),
                                const_cast<char *>("--render"),
                                path.data(),
                                nullptr};
    int status = -1;
    std::string out;
    std::string err = Captured(2, [&] {
        out = Captured(1, [&] { status = tool::Run(int(argv.size()) - 1, argv.data()); });
    });
    FUZZ_CHECK(out == expected);
    FUZZ_CHECK(status == (refused == 0 ? tool::kAccepted : tool::kRefused));
    // One message a refused record, each on its line.
    size_t lines = 0;
    for (size_t at = 0; at < err.size(); at = err.find('\n', at) + 1) {
        FUZZ_CHECK(err.compare(at, 19, "prodline: logdict: ") == 0);
        FUZZ_CHECK(err.find('\n', at) != std::string::npos);
        ++lines;
    }
    FUZZ_CHECK(lines == refused);
    return 0;
}
