#include "station/batch_lines.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "command.h"
#include "values.h"

namespace tool {
namespace {

std::string Hex(const Bytes &bytes) { return ToHex(bytes.data(), bytes.size()); }

} // namespace

std::string ProofLine(bool json, const DeviceLine &line, const Bytes &proof,
                      const std::string &fingerprint)
{
    std::string number = std::to_string(line.number);
    if (!json)
        return "line=" + number + " hun=" + Hex(line.hun) + " decode=" + Hex(line.decode) +
               " proof=" + Hex(proof) + "\n";
    return "{\"line\":" + number + ",\"hun\":\"" + Hex(line.hun) + "\",\"decode\":\"" +
           Hex(line.decode) + "\",\"proof\":\"" + Hex(proof) + "\",\"fingerprint\":\"" +
           fingerprint + "\"}\n";
}

std::string RefusalLine(const DeviceLine &line, const std::string &fingerprint)
{
    std::string json = "{\"line\":" + std::to_string(line.number);
    if (!line.hun.empty() && !line.decode.empty())
        json += ",\"hun\":\"" + Hex(line.hun) + "\",\"decode\":\"" + Hex(line.decode) + "\"";
    json += ",\"reason\":" + JsonString(line.problem);
    if (!fingerprint.empty())
        json += ",\"fingerprint\":\"" + fingerprint + "\"";
    return json + "}\n";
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
        if (n <= 0)
            return n < 0 ? errno : EIO;
        done += size_t(n);
    }
    return 0;
}

} // namespace tool
