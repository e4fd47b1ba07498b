// A tool built without the host stand-ins has no sim device to sign for: the station names
// its key, the device and the command word itself.
#include "frame.h"
#include "station/station_defaults.h"

namespace tool {

const char *const kDefaultKeyAbout = "; needed";
const char *const kDefaultHunAbout = "; needed for one device";
const char *const kDefaultWordAbout = "; needed";

int DefaultStationKey(std::string *, std::string *, std::string *problem)
{
    *problem = "no default: give --key";
    return kUsage;
}

int DefaultDeviceNumber(station::Bytes *, std::string *problem)
{
    *problem = "no default: give --hun";
    return kUsage;
}

int DefaultCommandWord(std::string *, std::string *problem)
{
    *problem = "no default: give --word";
    return kUsage;
}

} // namespace tool
