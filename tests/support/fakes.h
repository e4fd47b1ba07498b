// Programmable stand-ins for the platform services, linked into the test executable so that
// they take the place of the host stand-ins that libprodline.so names: captured log calls,
// an in-memory parameter map, and bounds-checked functions whose calls can be made to fail.
// Further fakes (OEM-info store, security service) register their own reset with
// RegisterReset, so that ResetAll() leaves every service as new.
#ifndef PRODLINE_TESTS_FAKES_H
#define PRODLINE_TESTS_FAKES_H

#include <cstdint>
#include <string>
#include <vector>

namespace fakes {

struct LogCall {
    int type;
    int level;
    uint32_t domain;
    std::string tag;
    uint32_t dictId;
    uint32_t offset;
    const char *fmt;    // the library's own format text, inside its "_hilog_" section
    std::string text;   // rendered as the log service would: "{public}" dropped, then printf
    std::string record; // the dictionary-coded record of the call (no format text)
};

enum class LogMode {
    Capture, // record every call, answer 0
    Drop,    // record nothing, answer 0
    Fail,    // record every call, answer -1
};

void ResetAll();
void RegisterReset(void (*reset)());

// Log service.
void SetLogMode(LogMode mode);
const std::vector<LogCall> &Logs();
std::vector<std::string> LogTexts();
void ClearLogs();

// Parameter service. A parameter that is not set reads as the default text.
void SetParam(const std::string &key, const std::string &value);
void FailParamReads(bool fail); // GetParameter answers -1 without touching the value
int ParamReads();

// Bounds-checked functions: the contract, plus failures on demand.
enum class BoundsFn { MemcpyS, MemsetS, StrncpyS, SprintfS, Count };
// The nth call (1-based, counted from the last reset) of fn answers code and does nothing.
void FailBoundsCall(BoundsFn fn, int nth, int code);
int BoundsCalls(BoundsFn fn);

} // namespace fakes

#endif
