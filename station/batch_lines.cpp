#include "station/batch_lines.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "text.h"
#include "text_values.h"
#include "safefile.h"

namespace station {
namespace {

std::string Hex(const Bytes &bytes) { return text::ToHex(bytes.data(), bytes.size()); }

} // namespace

std::string ProofLine(bool json, const DeviceLine &line, const Bytes &proof,
                      const std::string &fingerprint)
{
    if (!json)
        return "line=" + std::to_string(line.number) + " hun=" + Hex(line.hun) +
               " decode=" + Hex(line.decode) + " proof=" + Hex(proof) + "\n";
    return text::Values()
        .Number("line", static_cast<long long>(line.number))
        .Text("hun", Hex(line.hun))
        .Text("decode", Hex(line.decode))
        .Text("proof", Hex(proof))
        .Text("fingerprint", fingerprint)
        .Json();
}

std::string RefusalLine(const DeviceLine &line, const std::string &fingerprint)
{
    text::Values values;
    values.Number("line", static_cast<long long>(line.number));
    if (!line.hun.empty() && !line.decode.empty())
        values.Text("hun", Hex(line.hun)).Text("decode", Hex(line.decode));
    values.Text("reason", line.problem);
    if (!fingerprint.empty())
        values.Text("fingerprint", fingerprint);
    return values.Json();
}

std::string OneLine(const std::string &text)
{
    std::string line;
    bool blank = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            blank = !line.empty();
            continue;
        }
        if (blank)
            line += ' ';
        blank = false;
        line += c;
    }
    return line;
}

int WriteWhole(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int error = n < 0 ? errno : EIO;
            if (done > 0)
                sf_unwrite(fd, done); // where it cannot be taken back, the message says so
            return error;
        }
        done += size_t(n);
    }
    return 0;
}

} // namespace station
