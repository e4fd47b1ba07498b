/*
 * Answers GetParameter from an in-memory map that tests fill through SetParam, counting each call,
 * refused ones included. Static initialisation registers a reset that empties the map and clears
 * the forced failure and the count.
 */
#include <cstring>
#include <map>

#include "fakes.h"
#include "prodline_platform/param_service.h"

namespace fakes {
namespace {

std::map<std::string, std::string> g_params;
bool g_failReads = false;
int g_reads = 0;

void ResetParams()
{
    g_params.clear();
    g_failReads = false;
    g_reads = 0;
}

const bool g_registered = (RegisterReset(ResetParams), true);

} // namespace

void SetParam(const std::string &key, const std::string &value) { g_params[key] = value; }
void FailParamReads(bool fail) { g_failReads = fail; }
int ParamReads() { return g_reads; }

} // namespace fakes

extern "C" int GetParameter(const char *key, const char *def, char *value, uint32_t len)
{
    using namespace fakes;
    ++g_reads;
    if (g_failReads || key == nullptr || value == nullptr)
        return -1;
    auto it = g_params.find(key);
    const std::string text = it != g_params.end() ? it->second : std::string(def ? def : "");
    // The terminator needs room too: "abc" takes a len of at least 4 and answers 3; with less,
    // nothing is written.
    if (text.size() + 1 > len)
        return -1;
    std::memcpy(value, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
}
