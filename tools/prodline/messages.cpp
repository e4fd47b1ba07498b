// The tool's one message style: "prodline: CONTEXT: REASON" on stderr, with arguments quoted
// short and escaped.
#include <cstdio>

#include "command.h"

namespace tool {
namespace {

std::string EscapeBytes(const std::string &text, bool backslash);

int Report(const std::string &context, const std::string &reason, int status)
{
    WriteMessage(stderr, context, reason);
    return status;
}

} // namespace

// Whatever a message names (a path from the environment, a system's text) stays on its one
// line: bytes that are not printable are shown as \xNN, as in a quoted argument.
std::string MessageText(const std::string &context, const std::string &reason)
{
    return "prodline: " + EscapeBytes(context, false) + ": " + EscapeBytes(reason, false);
}

void WriteMessage(std::FILE *to, const std::string &context, const std::string &reason)
{
    std::fprintf(to, "%s\n", MessageText(context, reason).c_str());
}

int Failure(const std::string &context, const std::string &reason)
{
    return Report(context, reason, kRefused);
}

int UsageError(const std::string &context, const std::string &reason)
{
    return Report(context, reason, kUsage);
}

namespace {

// Every byte that is not printable ASCII as \xNN, and the backslash too when asked: a text
// escaped once keeps its backslashes when it is quoted.
std::string EscapeBytes(const std::string &text, bool backslash)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && (byte != '\\' || !backslash)) {
            out += c;
            continue;
        }
        out += "\\x";
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

} // namespace

std::string Escaped(const std::string &text) { return EscapeBytes(text, true); }

std::string Excerpt(const std::string &arg)
{
    constexpr size_t kShown = 32;
    if (arg.size() <= kShown)
        return "'" + EscapeBytes(arg, false) + "'";
    return "'" + EscapeBytes(arg.substr(0, kShown), false) + "...' (" + std::to_string(arg.size()) +
           " characters)";
}

} // namespace tool
