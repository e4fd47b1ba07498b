// Arguments of the command line as the commands take them: decimal numbers in full, packed
// hex, flag values and flag slots, each refusal with its own message.
#ifndef PRODLINE_TOOL_ARGS_H
#define PRODLINE_TOOL_ARGS_H

#include <cstdint>
#include <string>
#include <vector>

namespace tool {

// A decimal argument in full: digits only (no sign, space, base prefix or trailing text),
// from min (0 for ParseNumber) to max (below 2^63). On a refusal prints "CONTEXT: NAME must be
// a decimal number from MIN to MAX, not 'TEXT'" as a usage error and returns false.
bool ParseNumber(const std::string &context, const char *name, const std::string &text,
                 uint64_t max, uint64_t *value);
bool ParseNumberIn(const std::string &context, const char *name, const std::string &text,
                   uint64_t min, uint64_t max, uint64_t *value);
// A packed hex argument (empty allowed). On a refusal prints "NAME 'TEXT' PROBLEM" as a usage
// error and returns false.
bool ParseHex(const std::string &context, const char *name, const std::string &text,
              std::vector<uint8_t> *bytes);
// A flag's 8 bytes from a text of up to 8 characters, or with hex from up to 8 bytes of packed
// hex, padded with zero bytes. On a refusal prints why as a usage error and returns false.
bool ParseFlag(const std::string &context, const std::string &value, bool hex, uint8_t flag[8]);
// A flag slot by its index ("0" to "7") or, ignoring case, by its name. On a refusal prints
// "CONTEXT: no slot 'TEXT': ..." as a usage error and returns false.
bool ParseSlot(const std::string &context, const std::string &text, uint32_t *index);

} // namespace tool

#endif
