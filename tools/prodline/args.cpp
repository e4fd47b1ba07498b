#include "args.h"

#include <strings.h>

#include <algorithm>

#include "messages.h"
#include "prodline_facts.h"
#include "text.h"

namespace tool {

bool ParseNumber(const std::string &context, const char *name, const std::string &text,
                 uint64_t max, uint64_t *value)
{
    return ParseNumberIn(context, name, text, 0, max, value);
}

bool ParseNumberIn(const std::string &context, const char *name, const std::string &text,
                   uint64_t min, uint64_t max, uint64_t *value)
{
    uint64_t n = 0;
    bool ok = !text.empty();
    for (size_t i = 0; ok && i < text.size(); ++i) {
        auto digit = static_cast<unsigned>(text[i] - '0');
        ok = digit < 10 && n <= max / 10 && n * 10 + digit <= max;
        n = n * 10 + digit;
    }
    if (!ok || n < min) {
        UsageError(context, std::string(name) + " must be a decimal number from " +
                                std::to_string(min) + " to " + std::to_string(max) + ", not " +
                                text::Excerpt(text));
        return false;
    }
    *value = n;
    return true;
}

bool ParseHex(const std::string &context, const char *name, const std::string &text,
              std::vector<uint8_t> *bytes)
{
    if (text.empty()) {
        bytes->clear();
        return true;
    }
    std::string problem = text::HexProblem(text, bytes);
    if (!problem.empty())
        UsageError(context, std::string(name) + " " + text::Excerpt(text) + " " + problem);
    return problem.empty();
}

bool ParseFlag(const std::string &context, const std::string &value, bool hex,
               uint8_t flag[PRODLINE_FLAG_SIZE])
{
    std::vector<uint8_t> bytes(value.begin(), value.end());
    if (hex && !ParseHex(context, "VALUE", value, &bytes))
        return false;
    if (bytes.size() > PRODLINE_FLAG_SIZE) {
        UsageError(context, std::string("VALUE is at most 8 ") + (hex ? "bytes" : "characters") +
                                ", but " + text::Excerpt(value) + " holds " +
                                std::to_string(bytes.size()));
        return false;
    }
    std::fill(flag, flag + PRODLINE_FLAG_SIZE, 0);
    std::copy(bytes.begin(), bytes.end(), flag);
    return true;
}

bool ParseSlot(const std::string &context, const std::string &text, uint32_t *index)
{
    for (uint32_t i = 0; i < PRODLINE_FLAG_SLOTS; ++i) {
        if (text == std::to_string(i) ||
            strcasecmp(text.c_str(), kProdlineFlagSlots[i].name) == 0) {
            *index = i;
            return true;
        }
    }
    UsageError(context, "no slot " + text::Excerpt(text) +
                            ": give 0 to 7 or a slot's name; see 'prodline flag --help'");
    return false;
}

} // namespace tool
