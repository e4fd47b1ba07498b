// The sockets the signing service listens on: those systemd passed (LISTEN_FDS), or the one
// --listen names, "unix:PATH" or "HOST:PORT".
#ifndef PRODLINE_STATION_SERVE_LISTENERS_H
#define PRODLINE_STATION_SERVE_LISTENERS_H

#include <string>
#include <vector>

namespace station::serve {

struct Listener {
    int fd = -1;
    bool unixSocket = false; // peers by credentials, plain HTTP; else TLS
    std::string shown;       // for messages: "unix:PATH" or "HOST:PORT"
};

// The sockets passed by socket activation: none when LISTEN_FDS is unset or LISTEN_PID is not
// this process. The variables are removed, so that no child takes them for its own. False
// and *error when they are set but wrong.
bool PassedListeners(std::vector<Listener> *listeners, std::string *error);
// A socket listening on spec. False and *error when it cannot.
bool OpenListener(const std::string &spec, Listener *listener, std::string *error);

} // namespace station::serve

#endif
