// The host parameter service's file: whatever the file holds, a key's value is the one that
// reading the file line by line with fgets (a 512-byte buffer, so that a longer line is read
// as several) finds first, a NUL ending a line's text; a key on no line gives the default;
// a value or default that does not fit the caller's room fails. The parser over the text in
// memory and the service over the file both give exactly that.
#include <cstdio>
#include <cstring>

#include "param_text.h"
#include "prodline_platform/param_service.h"
#include "sim_state.h"

using namespace fuzz;

namespace {

constexpr int kNotFound = PLSIM_PARAM_NOT_FOUND;

struct Answer {
    int rc;
    std::string value;
    bool operator==(const Answer &o) const { return rc == o.rc && value == o.value; }
};

// The reading the service must match, as a plain C program would write it.
int ModelLookup(const Bytes &file, const std::string &key, std::string *value)
{
    if (file.empty())
        return kNotFound;
    FILE *in = fmemopen(const_cast<uint8_t *>(file.data()), file.size(), "r");
    FUZZ_CHECK(in != nullptr);
    char line[PLSIM_PARAM_LINE_MAX];
    int rc = kNotFound;
    while (rc == kNotFound && std::fgets(line, sizeof line, in) != nullptr) {
        size_t len = std::strcspn(line, "\n"); // fgets's text ends at a NUL as well
        if (len > key.size() && std::memcmp(line, key.data(), key.size()) == 0 &&
            line[key.size()] == '=') {
            *value = std::string(line + key.size() + 1, len - key.size() - 1);
            rc = int(value->size());
        }
    }
    std::fclose(in);
    return rc;
}

Answer Model(const Bytes &file, const std::string &key, const char *def, uint32_t len)
{
    std::string value;
    int rc = ModelLookup(file, key, &value);
    if (rc == kNotFound) {
        if (def == nullptr)
            return {-1, ""};
        value = def;
    }
    if (value.size() + 1 > len)
        return {-1, ""};
    return {int(value.size()), value};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    SimState();
    Input in(data, size);
    uint8_t mode = in.Byte();
    uint32_t len = in.Byte() + 1u; // the caller's room
    Bytes keyBytes = in.Segment();
    std::string key(keyBytes.begin(), keyBytes.end());
    key = key.substr(0, key.find('\0')); // a key is a C text
    const char *def = mode & 1 ? nullptr : "dflt";
    Bytes file = in.Rest();

    // The parser over the text in memory, in a block of exactly its size.
    Bytes text = Exact(file);
    Bytes value = Exact(Bytes(len, 0x7f));
    std::string modelValue;
    int modelRc = ModelLookup(file, key, &modelValue);
    int rc = plsim_param_lookup(reinterpret_cast<const char *>(text.data()), text.size(),
                                key.c_str(), reinterpret_cast<char *>(value.data()), len);
    if (modelRc >= 0 && modelValue.size() + 1 > len)
        modelRc = -1;
    FUZZ_CHECK(rc == modelRc);
    if (rc >= 0)
        FUZZ_CHECK(std::string(reinterpret_cast<char *>(value.data())) == modelValue);

    // The service over the file, or over no file at all.
    if (mode & 2)
        RemoveStateFile("params");
    else
        WriteStateFile("params", file);
    value = Exact(Bytes(len, 0x7f));
    int got = GetParameter(key.c_str(), def, reinterpret_cast<char *>(value.data()), len);
    Answer answer{got, got >= 0 ? std::string(reinterpret_cast<char *>(value.data())) : ""};
    FUZZ_CHECK(answer == Model(mode & 2 ? Bytes() : file, key, def, len));
    FUZZ_CHECK(got < 0 || value[size_t(got)] == 0);
    return 0;
}
