/*
 * Receives the library's log calls and keeps each one in memory, both as readable text and as the
 * record built by plsim_log_write_record. The mode picks the outcome: Drop returns 0 and stores
 * nothing, while Fail stores the call like Capture but returns -1.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "fakes.h"
#include "log_record.h"
#include "prodline_platform/log_service.h"

namespace fakes {
namespace {

LogMode g_mode = LogMode::Capture;
std::vector<LogCall> g_logs;

std::string StripPrivacyFlags(const char *fmt)
{
    static const char flag[] = "{public}";
    std::string out;
    for (const char *p = fmt; *p != '\0'; ++p) {
        out += *p;
        // Skips the flag so that vsnprintf gets a conversion it knows: "%{public}d" becomes "%d".
        // The loop's own increment steps over the closing brace.
        if (p[0] == '%' && std::strncmp(p + 1, flag, sizeof flag - 1) == 0)
            p += sizeof flag - 1;
    }
    return out;
}

void ResetLog()
{
    g_mode = LogMode::Capture;
    g_logs.clear();
}

const bool g_registered = (RegisterReset(ResetLog), true);

} // namespace

void SetLogMode(LogMode mode) { g_mode = mode; }
const std::vector<LogCall> &Logs() { return g_logs; }
void ClearLogs() { g_logs.clear(); }

std::vector<std::string> LogTexts()
{
    std::vector<std::string> texts;
    for (const LogCall &call : g_logs)
        texts.push_back(call.text);
    return texts;
}

} // namespace fakes

extern "C" int HiLogPrintDictNew(int type, int level, uint32_t domain, const char *tag,
                                 uint32_t dictId, uint32_t fmtOffset, const char *fmt, ...)
{
    using namespace fakes;
    if (g_mode == LogMode::Drop)
        return 0;
    std::string plain = StripPrivacyFlags(fmt);
    char text[4096];
    char record[4096];
    va_list ap;
    va_start(ap, fmt);
    va_list forRecord;
    // vsnprintf uses up ap, so the record writer needs its own copy of the arguments, made
    // beforehand.
    va_copy(forRecord, ap);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::vsnprintf(text, sizeof text, plain.c_str(), ap);
#pragma GCC diagnostic pop
    if (plsim_log_write_record(record, sizeof record, dictId, fmtOffset, fmt, forRecord) < 0)
        record[0] = '\0';
    va_end(forRecord);
    va_end(ap);
    g_logs.push_back({type, level, domain, tag, dictId, fmtOffset, fmt, text, record});
    return g_mode == LogMode::Fail ? -1 : 0;
}
