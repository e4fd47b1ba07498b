// What the station signs for one device: the checks that every value fits the proof and would
// be taken by the device, and the 9-byte plaintext that binds the proof to it.
#ifndef PRODLINE_STATION_SIGN_REQUEST_H
#define PRODLINE_STATION_SIGN_REQUEST_H

#include <cstdint>
#include <string>
#include <vector>

#include "prodline_facts.h"

namespace station {

using Bytes = std::vector<uint8_t>;

// The decode bytes, then the device unique number, then zeros: the device compares exactly
// these 9 bytes.
constexpr size_t kPlaintextLen = PRODLINE_PLAINTEXT_LEN;

// The two command words a device takes, chosen by its platform.
constexpr const char *kQcomCommandWord = PRODLINE_QCOM_COMMAND_WORD;
constexpr const char *kCommandWord = PRODLINE_COMMAND_WORD;

// Checks the decode bytes and the device unique number as a device would take them, and
// builds the plaintext. Empty on success, else the reason, naming the values as decodeName
// and hunName say.
std::string MakePlaintext(const Bytes &decode, const Bytes &hun, Bytes *plaintext,
                          const char *decodeName = "DECODE_HEX",
                          const char *hunName = "the device unique number");

// Empty when word is one of the two command words, else the reason.
std::string CheckCommandWord(const std::string &word);

} // namespace station

#endif
