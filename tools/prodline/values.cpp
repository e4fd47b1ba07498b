/*
 * Values are gathered in order and printed as key=value lines or as one JSON object. EmitValue
 * prints at once unless the shared g_collecting pointer names a Values, which then stores the
 * value until its Print is called. A Collecting sets that pointer and its destructor puts the
 * earlier one back, so nested scopes must end in reverse order.
 */
#include <CLI/CLI.hpp>

#include "values.h"

#include <cstdio>

#include "command.h"

namespace tool {

Values &Values::Text(const std::string &key, const std::string &value)
{
    values_.push_back({key, value, false});
    return *this;
}

Values &Values::Number(const std::string &key, long long value)
{
    values_.push_back({key, std::to_string(value), true});
    return *this;
}

void Values::Print(bool json) const
{
    if (!json) {
        for (const Value &v : values_)
            PrintValue(v.key, v.text);
        return;
    }
    std::string line = "{";
    for (const Value &v : values_) {
        // A size above 1 means a member already follows the brace, so a comma is due.
        if (line.size() > 1)
            line += ',';
        line += JsonString(v.key) + ":" + (v.number ? v.text : JsonString(v.text));
    }
    std::printf("%s}\n", line.c_str());
}

std::string JsonString(const std::string &text)
{
    static const char digits[] = "0123456789abcdef";
    std::string out = "\"";
    for (char c : text) {
        // Where char is signed, byte 0xe9 would otherwise be negative and index before digits.
        auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7f) {
            out += "\\u00";
            out += digits[byte >> 4];
            out += digits[byte & 15];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

namespace {

Values *g_collecting = nullptr;

} // namespace

void EmitValue(const std::string &key, const std::string &value)
{
    if (g_collecting != nullptr)
        g_collecting->Text(key, value);
    else
        PrintValue(key, value);
}

void EmitValue(const std::string &key, long long value)
{
    if (g_collecting != nullptr)
        g_collecting->Number(key, value);
    else
        std::printf("%s=%lld\n", key.c_str(), value);
}

Collecting::Collecting(Values *into) : previous_(g_collecting) { g_collecting = into; }

Collecting::~Collecting() { g_collecting = previous_; }

void AddJsonFlag(CLI::App *cmd, bool *json)
{
    cmd->add_flag("--json", *json, "Print the values as one JSON object per line");
}

} // namespace tool
