// PKCS#11 URIs (RFC 7512) as the station names its key: the token and key attributes it
// matches, the module to load and where the PIN comes from. A PIN in the URI itself is
// refused: a command line is seen by every user of the machine.
#ifndef PRODLINE_STATION_KEYS_PKCS11_URI_H
#define PRODLINE_STATION_KEYS_PKCS11_URI_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace station {

struct Pkcs11Uri {
    // Of the token
    std::optional<std::string> token, manufacturer, serial, model;
    std::optional<unsigned long> slotId;
    // Of the key
    std::optional<std::string> object;
    std::optional<std::vector<uint8_t>> id;
    // Query
    std::optional<std::string> modulePath;
    std::optional<std::string> pinSource; // a file path, from "file:PATH" or a bare path
};

// True when text starts with the scheme "pkcs11:", in any case (a URI's scheme is).
bool HasPkcs11Scheme(const std::string &text);

// Empty on success, else why text is not a PKCS#11 URI that names a private key.
std::string ParsePkcs11Uri(const std::string &text, Pkcs11Uri *uri);

} // namespace station

#endif
