// What the station signs with when the command line leaves it open: with the host stand-ins,
// the sim device's key, unique number and command word; on a device build, nothing.
#ifndef PRODLINE_TOOL_STATION_DEFAULTS_H
#define PRODLINE_TOOL_STATION_DEFAULTS_H

#include <string>

#include "station/sign_request.h"

namespace tool {

// Each returns kAccepted with the default, or the exit status with *problem saying what to
// give instead: kRefused when the sim state lacks it, kUsage when there is no default at all.
// The station key comes as its PEM text, read here, and its path for messages.
int DefaultStationKey(std::string *path, std::string *pem, std::string *problem);
int DefaultDeviceNumber(station::Bytes *hun, std::string *problem);
int DefaultCommandWord(std::string *word, std::string *problem);

// What the help says of each default, after the option's description: "; default: ..." or
// that the option is needed.
extern const char *const kDefaultKeyAbout;
extern const char *const kDefaultHunAbout;
extern const char *const kDefaultWordAbout;

} // namespace tool

#endif
