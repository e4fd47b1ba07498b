// The station's defaults from the sim state: the station key that 'sim init' made, the sim
// device's unique number, and the command word of its platform. They are read as the state's
// own files are (sim_files.h): the state opened once and checked, this user's regular files of
// a bounded size only, so that a hostile state never lends its key and a broken one never
// hangs signing.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "frame.h"
#include "prodline_platform/param_service.h"
#include "safefile.h"
#include "state_dir.h"
#include "sim_files.h"
#include "sim_security_files.h"
#include "sim_parts.h"
#include "station/station_defaults.h"
#include "text.h"

namespace tool {
namespace {

// The file rel of the sim state into *content; empty, or why it cannot be had.
std::string ReadDefault(const char *rel, std::string *content)
{
    int state = sim_state_open();
    if (state < 0 && errno == ENAMETOOLONG)
        return std::string("the state directory's path ") + sf_why();
    if (state == SIM_NO_STATE)
        return std::string("there is no sim state at ") + SimDir() + " (it " + sf_why() + ")";
    if (state < 0)
        return std::string("the state directory ") + SimDir() + " " + sf_why();
    std::string problem;
    bool read = ReadStateFile(state, rel, kStateFileMax, content, &problem);
    close(state);
    return read ? "" : problem;
}

} // namespace

const char *const kDefaultKeyAbout = "; default: the sim's station key";
const char *const kDefaultHunAbout = "; default: the sim device's";
const char *const kDefaultWordAbout = "; default: the sim device's";

int DefaultStationKey(std::string *path, std::string *pem, std::string *problem)
{
    *path = SimPath(PLSIM_STATION_KEY_FILE);
    std::string why = ReadDefault(PLSIM_STATION_KEY_FILE, pem);
    if (why.empty() && pem->empty())
        why = "is empty";
    if (why.empty())
        return kAccepted;
    *problem = "the sim station key " + text::Excerpt(*path) + ": " + why +
               "; give --key or run 'prodline sim init'";
    return kRefused;
}

int DefaultDeviceNumber(station::Bytes *hun, std::string *problem)
{
    std::string path = SimPath(PLSIM_HUN_FILE), text;
    std::string why = ReadDefault(PLSIM_HUN_FILE, &text);
    size_t end = text.find_last_not_of(" \r\n");
    text.erase(end == std::string::npos ? 0 : end + 1);
    if (why.empty())
        why = text::HexProblem(text, hun);
    if (why.empty())
        return kAccepted;
    *problem = "the sim device's unique number " + text::Excerpt(path) + ": " + why +
               "; give --hun or run 'prodline sim init'";
    return kRefused;
}

// The Qualcomm word when the sim device's hardware parameter says so, as a device chooses: by
// the parameter service's own reading of the file (a line ends at a NUL there, say), which the
// tool asks over the same state, after the file's own checks.
int DefaultCommandWord(std::string *word, std::string *problem)
{
    std::string path = SimPath("params"), params;
    std::string why = ReadDefault("params", &params);
    if (!why.empty()) {
        *problem = "the sim device's parameters " + text::Excerpt(path) + ": " + why +
                   "; give --word or run 'prodline sim init'";
        return kRefused;
    }
    // A value longer than "qcom" does not fit, and so is not it, as on a device.
    char value[sizeof PRODLINE_HARDWARE_QCOM + 1] = {0};
    bool qcom = GetParameter(PRODLINE_HARDWARE_KEY, "NULL", value, sizeof value) >= 0 &&
                std::strcmp(value, PRODLINE_HARDWARE_QCOM) == 0;
    *word = qcom ? station::kQcomCommandWord : station::kCommandWord;
    return kAccepted;
}

} // namespace tool
