// The station's defaults from the sim state: the station key that 'sim init' made, the sim
// device's unique number, and the command word of its platform.
#include <sstream>

#include "command.h"
#include "sim_files.h"
#include "sim_security.h"
#include "sim_security_files.h"
#include "station_defaults.h"

namespace tool {

int DefaultStationKey(std::string *path, std::string *problem)
{
    *path = SimSecurityPath(PLSIM_STATION_KEY_FILE);
    (void)problem; // a missing key file is told when it is opened
    return kAccepted;
}

int DefaultDeviceNumber(Bytes *hun, std::string *problem)
{
    if (ReadSimHun(hun))
        return kAccepted;
    *problem = "no device unique number in the sim state " + Excerpt(SimDir()) +
               "; give --hun or run 'prodline sim init'";
    return kRefused;
}

// The Qualcomm word when the sim device's ro.hardware is "qcom", as a device chooses: the
// parameter service takes the first line of a key.
int DefaultCommandWord(std::string *word, std::string *problem)
{
    std::string params;
    if (!ReadText(SimDir() + "/params", &params)) {
        *problem = "no parameters in the sim state " + Excerpt(SimDir()) +
                   "; give --word or run 'prodline sim init'";
        return kRefused;
    }
    *word = kCommandWord;
    std::istringstream lines(params);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("ro.hardware=", 0) == 0) {
            if (line == "ro.hardware=qcom")
                *word = kQcomCommandWord;
            break;
        }
    }
    return kAccepted;
}

} // namespace tool
