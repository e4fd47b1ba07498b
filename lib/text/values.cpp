#include <nlohmann/json.hpp>

#include "text_values.h"

#include <cstdint>
#include <cstdio>

#include "text.h"

namespace text {
namespace {

using Document = nlohmann::ordered_json;

bool ValidUtf8(const std::string &text)
{
    try {
        Document(text).dump(-1, ' ', false, Document::error_handler_t::strict);
        return true;
    } catch (const Document::type_error &) {
        return false;
    }
}

} // namespace

Values &Values::Text(const std::string &key, const std::string &value)
{
    values_.push_back({key, value, 0, false});
    return *this;
}

Values &Values::Number(const std::string &key, long long value)
{
    values_.push_back({key, std::to_string(value), value, true});
    return *this;
}

std::string Values::Lines() const
{
    std::string lines;
    for (const Value &v : values_)
        lines += Escaped(v.key) + "=" + Escaped(v.text) + "\n";
    return lines;
}

std::string Values::Line() const
{
    std::string line;
    for (const Value &v : values_)
        line += (line.empty() ? "" : " ") + Escaped(v.key) + "=" + Escaped(v.text);
    return line + "\n";
}

std::string Values::Json() const
{
    Document object = Document::object();
    for (const Value &v : values_) {
        // A key is the tool's own name, or one from the state shown as text shows it.
        const std::string key = ValidUtf8(v.key) ? v.key : Escaped(v.key);
        if (v.isNumber) {
            object[key] = v.number;
            continue;
        }
        object[key] = v.text;
        if (!ValidUtf8(v.text))
            object[key + ".hex"] =
                ToHex(reinterpret_cast<const uint8_t *>(v.text.data()), v.text.size());
    }
    return object.dump(-1, ' ', false, Document::error_handler_t::replace) + "\n";
}

void Values::Print(bool json) const { std::fputs((json ? Json() : Lines()).c_str(), stdout); }
} // namespace text
