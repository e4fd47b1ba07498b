// The token's PIN file (`sign --pin-file`, or the URI's pin-source): whatever it holds, the
// PIN read is the file's text without the one line end it may close with, and a file of more
// than 256 bytes, or of no PIN, is refused with the source's name and a reason that quotes
// neither the file's path nor its text. Two sources at once are bad usage and read nothing.
#include <cstdlib>

#include "harness.h"
#include "sim_state.h"
#include "station/keys/station_pin.h"

using namespace fuzz;

namespace {

constexpr char kPinFile[] = "pin";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    unsetenv(station::kPinEnv);
    Input in(data, size);
    const uint8_t mode = in.Byte();
    Bytes bytes = in.Rest();
    const std::string text(bytes.begin(), bytes.end());
    WriteStateFile(kPinFile, bytes);
    const std::string path = SimState() + "/" + kPinFile;

    const bool both = (mode & 3) == 3, fromUri = mode & 2;
    const std::string pinFile = mode & 1 ? path : "";
    const std::optional<std::string> pinSource =
        fromUri ? std::optional<std::string>(path) : std::nullopt;
    station::Pin pin;
    station::Problem problem;
    const bool read = station::ReadPin(pinFile, pinSource, &pin, &problem);
    if (both) {
        FUZZ_CHECK(!read && problem.fault == station::Fault::kRequest && !pin.Given());
        return 0;
    }
    if ((mode & 3) == 0) { // no source: the environment's, which the harness leaves unset
        FUZZ_CHECK(read && !pin.Given());
        return 0;
    }
    std::string expected = text;
    if (!expected.empty() && expected.back() == '\n')
        expected.pop_back();
    if (!expected.empty() && expected.back() == '\r')
        expected.pop_back();
    const std::string source = fromUri ? "pin-source" : "--pin-file";
    if (text.size() > 256) {
        FUZZ_CHECK(!read && problem.reason == source + ": larger than 256 bytes");
    } else if (expected.empty()) {
        FUZZ_CHECK(!read && problem.reason == source + ": holds no PIN");
    } else {
        FUZZ_CHECK(read && pin.Given() && pin.Text() == expected);
        return 0;
    }
    FUZZ_CHECK(problem.fault == station::Fault::kFailed && !pin.Given());
    return 0;
}
