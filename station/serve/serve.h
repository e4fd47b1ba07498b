// The signing service from its settings to its end: listeners, TLS, key, journal, signals.
#ifndef PRODLINE_STATION_SERVE_SERVE_H
#define PRODLINE_STATION_SERVE_SERVE_H

#include <string>

#include "station/keys/sign_key.h"
#include "station/serve/client_limits.h"
#include "station/serve/connections.h"

namespace station::serve {

struct ServeSettings {
    std::string listen;    // "HOST:PORT" or "unix:PATH"; unused when systemd passes sockets
    TlsFiles tls;          // for TCP listeners
    std::string allowFile; // empty: a Unix socket allows this process's own uid only
    KeyOptions key;
    std::string keyShown; // the key as messages and records name it
    std::string journal, node;
    std::string logKeyFile; // a file or a PKCS#11 URI; empty: no checkpoint is signed
    std::string verifyWith; // the device's public key that checks each proof; empty: none
    Limits limits;
};

// Runs the service until SIGTERM or SIGINT: the first stops accepting and lets what is in
// flight finish (true), a second ends the process at once (exit status 1); SIGHUP reads the
// allow-list again. Prints "listen=ADDRESS" on stdout for each socket once it answers. On a
// failure to start, false and *error why.
bool Serve(const ServeSettings &settings, std::string *error);

} // namespace station::serve

#endif
