/*
 * Turns the outcome of a device line into one finished output line, as KEY=VALUE words or a JSON
 * object, and writes text to a descriptor. ProofLine and RefusalLine return the line with its
 * newline and do no output themselves; WriteWhole sends a string and hands back an errno value, so
 * the caller words the error. A refusal's reason passes through JsonString, while hex digits and
 * the fingerprint are inserted as they are and so must hold nothing that JSON escapes.
 */
#include "station/batch_lines.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "command.h"

namespace tool {
namespace {

std::string Hex(const Bytes &bytes) { return ToHex(bytes.data(), bytes.size()); }

} // namespace

std::string JsonString(const std::string &text)
{
    std::string json = "\"";
    for (char c : text) {
        // Plain char may be signed; without the cast a byte such as 0xC3 could compare as
        // negative.
        auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            // Reasons quote input escaped already; anything else is shown as its byte.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            json += escape;
        } else {
            json += c;
        }
    }
    return json + "\"";
}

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
    // Both numbers are shown or neither, so a line whose fields were not both read carries just
    // its number and reason.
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
            // A run of blanks is only remembered here and becomes one space before the next other
            // character, so "  a \n b " gives "a b" with nothing at either end.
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

// Returns 0 once all bytes are written, else an errno value; part of the text may have gone out by
// then.
int WriteWhole(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes sets no errno and would loop for ever, so it counts as EIO.
        if (n <= 0)
            return n < 0 ? errno : EIO;
        done += size_t(n);
    }
    return 0;
}

} // namespace tool
