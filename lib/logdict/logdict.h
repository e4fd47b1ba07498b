// The log dictionary of a built libprodline.so (its dictionary id and the formats of its
// "_hilog_" section by offset), and the rendering of the dictionary-coded records that a
// device keeps in place of text.
#ifndef PRODLINE_LOGDICT_H
#define PRODLINE_LOGDICT_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace logdict {

struct Dictionary {
    uint32_t dictId;                         // the build id's first four bytes, little-endian
    std::map<uint32_t, std::string> formats; // by offset in the format section
};

std::optional<Dictionary> Load(const std::string &libraryPath, std::string *error);

// Renders one record line (DICTID, OFFSET and values, tab-separated) as the log service
// renders the call. False, with *error set, for a record of another library, an offset that
// starts no format, or values that do not fit the format.
bool Render(const Dictionary &dict, const std::string &record, std::string *text,
            std::string *error);

} // namespace logdict

#endif
