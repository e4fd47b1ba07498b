// The tool's own reads of the sim state: the station's defaults (the command word from the
// parameters, the device unique number, the station key) and `prodline sim show`. Whatever
// the state's files hold (the input's texts, the harness's key spliced in when asked): a
// default the tool takes is the one the sim device itself uses (the word its parameter
// service chooses as the library asks it, the number its security service gives, for a number
// short enough to sign for), the key is
// the file's text; and sim show prints only KEY=VALUE lines of printable bytes, exit 0 or 1.
#include <cstring>

#include "capture.h"
#include "frame.h"
#include "harness.h"
#include "prodline_facts.h"
#include "prodline_platform/param_service.h"
#include "prodline_platform/security_service.h"
#include "rsa_key.h"
#include "sim_security_files.h"
#include "sim_state.h"
#include "station/station_defaults.h"

using namespace fuzz;

namespace {

// The word a device of these parameters checks: the library reads "ro.hardware" into a
// buffer of 92 bytes, with "NULL" for a missing key, and compares it whole (a value it cannot
// read is not "qcom").
std::string DeviceWord()
{
    char value[92] = {0};
    bool qcom = GetParameter(PRODLINE_HARDWARE_KEY, "NULL", value, sizeof value) >= 0 &&
                std::strcmp(value, PRODLINE_HARDWARE_QCOM) == 0;
    return qcom ? PRODLINE_QCOM_COMMAND_WORD : PRODLINE_COMMAND_WORD;
}

Bytes DeviceNumber()
{
    uint32_t len = LsaGetHunLength();
    Bytes hun(len == 0 || len > 256 ? 0 : len);
    if (hun.empty() || LsaGetHunByLength(hun.data(), len, len) != 0)
        return Bytes();
    return hun;
}

void CheckShow()
{
    char sim[] = "sim", show[] = "show", prog[] = "prodline";
    char *argv[] = {prog, sim, show, nullptr};
    int status = -1;
    std::string out = Captured(1, [&] { Captured(2, [&] { status = tool::Run(3, argv); }); });
    FUZZ_CHECK(status == tool::kAccepted || status == tool::kRefused);
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        FUZZ_CHECK(end != std::string::npos);
        std::string line = out.substr(at, end - at);
        size_t equals = line.find('=');
        FUZZ_CHECK(equals != std::string::npos && equals > 0);
        for (unsigned char c : line)
            FUZZ_CHECK(c >= 0x20 && c < 0x7f);
        at = end + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    SimState();
    Input in(data, size);
    const uint8_t mode = in.Byte();
    Bytes params = in.Segment(), more = in.Segment(), hun = in.Segment();
    params.insert(params.end(), more.begin(), more.end());
    Bytes key = in.Rest();
    if (mode & 1) {
        const std::string &pem = HarnessKey().pkcs8Pem;
        key.insert(key.begin() + long(key.empty() ? 0 : mode % (key.size() + 1)), pem.begin(),
                   pem.end());
    }
    WriteStateFile("params", params);
    WriteStateFile(PLSIM_HUN_FILE, hun);
    WriteStateFile(PLSIM_STATION_KEY_FILE, key);

    std::string word, problem;
    if (tool::DefaultCommandWord(&word, &problem) == tool::kAccepted)
        FUZZ_CHECK(word == DeviceWord());
    else
        FUZZ_CHECK(!problem.empty());
    station::Bytes number;
    problem.clear();
    // A number that leaves room for a decode byte in the plaintext, as the station signs.
    if (tool::DefaultDeviceNumber(&number, &problem) == tool::kAccepted)
        FUZZ_CHECK(!number.empty() &&
                   (number.size() >= PRODLINE_PLAINTEXT_LEN || number == DeviceNumber()));
    else
        FUZZ_CHECK(!problem.empty());
    std::string path, pem;
    problem.clear();
    if (tool::DefaultStationKey(&path, &pem, &problem) == tool::kAccepted)
        FUZZ_CHECK(!pem.empty() && Bytes(pem.begin(), pem.end()) == key);
    else
        FUZZ_CHECK(!problem.empty());
    CheckShow();
    return 0;
}
