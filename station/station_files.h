// The station's own input files (keys, PINs): regular files of a bounded size, read whole.
#ifndef PRODLINE_STATION_STATION_FILES_H
#define PRODLINE_STATION_STATION_FILES_H

#include <cstddef>
#include <string>

namespace station {

// Reads path into *content when it is a regular file of at most maxBytes. Empty on success,
// else the reason (errno's text, not a regular file, too large). Never waits on a FIFO or a
// device.
std::string ReadStationFile(const std::string &path, size_t maxBytes, std::string *content);

} // namespace station

#endif
