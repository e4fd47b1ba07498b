// The station's defaults from the sim state: the station key that 'sim init' made, the sim
// device's unique number, and the command word of its platform. The state's files are read as
// any input: regular files of a bounded size only, so that a broken state never hangs signing.
#include <sstream>

#include "command.h"
#include "sim_security.h"
#include "sim_security_files.h"
#include "station/station_defaults.h"
#include "station/station_files.h"

namespace tool {
namespace {

constexpr size_t kMaxStateFileBytes = 1 << 16;

} // namespace

const char *const kDefaultKeyAbout = "; default: the sim's station key";
const char *const kDefaultHunAbout = "; default: the sim device's";
const char *const kDefaultWordAbout = "; default: the sim device's";

int DefaultStationKey(std::string *path, std::string *problem)
{
    *path = SimSecurityPath(PLSIM_STATION_KEY_FILE);
    (void)problem; // a missing key file is told when it is opened
    return kAccepted;
}

int DefaultDeviceNumber(Bytes *hun, std::string *problem)
{
    std::string path = SimSecurityPath(PLSIM_HUN_FILE), text;
    std::string why = ReadStationFile(path, kMaxStateFileBytes, &text);
    size_t end = text.find_last_not_of(" \r\n");
    text.erase(end == std::string::npos ? 0 : end + 1);
    if (why.empty())
        why = HexProblem(text, hun);
    if (why.empty())
        return kAccepted;
    *problem = "the sim device's unique number " + Excerpt(path) + ": " + why +
               "; give --hun or run 'prodline sim init'";
    return kRefused;
}

// The Qualcomm word when the sim device's hardware parameter says so, as a device chooses: the
// parameter service takes the first line of a key.
int DefaultCommandWord(std::string *word, std::string *problem)
{
    std::string path = SimDir() + "/params", params;
    std::string why = ReadStationFile(path, kMaxStateFileBytes, &params);
    if (!why.empty()) {
        *problem = "the sim device's parameters " + Excerpt(path) + ": " + why +
                   "; give --word or run 'prodline sim init'";
        return kRefused;
    }
    *word = kCommandWord;
    std::istringstream lines(params);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(PRODLINE_HARDWARE_KEY "=", 0) == 0) {
            if (line == PRODLINE_HARDWARE_KEY "=" PRODLINE_HARDWARE_QCOM)
                *word = kQcomCommandWord;
            break;
        }
    }
    return kAccepted;
}

} // namespace tool
