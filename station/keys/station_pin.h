// The PIN of the station's token: from a file (--pin-file, or the URI's pin-source) or from
// the environment (PRODLINE_PKCS11_PIN), never from the command line itself. It is wiped from
// memory when dropped, never shown, and never dumped: the process that reads one is not
// dumpable from then on.
#ifndef PRODLINE_STATION_KEYS_STATION_PIN_H
#define PRODLINE_STATION_KEYS_STATION_PIN_H

#include <optional>
#include <string>

#include "station/problem.h"

namespace station {

constexpr const char *kPinEnv = "PRODLINE_PKCS11_PIN";

class Pin {
public:
    Pin() = default;
    ~Pin();
    Pin(const Pin &) = delete;
    Pin &operator=(const Pin &) = delete;

    bool Given() const { return given_; }
    const std::string &Text() const { return text_; }
    void Set(const std::string &text); // the caller wipes its own copy

private:
    std::string text_;
    bool given_ = false;
};

// Reads the PIN from the one source given: pinFile, else uriPinSource, else the environment.
// No source leaves *pin not given. False with *problem set on failure: a request fault for
// sources that conflict, a failure for a source that fails.
bool ReadPin(const std::string &pinFile, const std::optional<std::string> &uriPinSource, Pin *pin,
             Problem *problem);

} // namespace station

#endif
