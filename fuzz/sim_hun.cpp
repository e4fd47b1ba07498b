// The host security service's device unique number file: whatever it holds, the service
// gives a number exactly when the text, less trailing newlines, carriage returns and spaces,
// is 1 to PLSIM_HUN_MAX bytes of packed hex (either case); then the number's length, and
// its bytes to a caller who asks for that length with room for it, and nothing to any
// other caller. A file of anything else, or longer than the longest number and a line end
// (kFileMax bytes), gives no number.
#include <cstring>

#include "hex_value.h"
#include "prodline_platform/security_service.h"
#include "sim_security_files.h"
#include "sim_state.h"

using namespace fuzz;

namespace {

constexpr size_t kFileMax = 2 * PLSIM_HUN_MAX + 3;

// The number the text gives, or none (empty).
Bytes ModelHun(Bytes text)
{
    if (text.size() > kFileMax)
        return {};
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    if (text.empty() || text.size() % 2 != 0 || text.size() > 2 * PLSIM_HUN_MAX)
        return {};
    Bytes hun;
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = HexValue(text[i]), low = HexValue(text[i + 1]);
        if (high < 0 || low < 0)
            return {};
        hun.push_back(uint8_t(high << 4 | low));
    }
    return hun;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    SimState();
    Input in(data, size);
    uint8_t room = in.Byte() % (PLSIM_HUN_MAX + 2);
    uint8_t asked = in.Byte() % (PLSIM_HUN_MAX + 2);
    Bytes text = in.Rest();
    WriteStateFile(PLSIM_HUN_FILE, text);

    const Bytes hun = ModelHun(text);
    FUZZ_CHECK(LsaGetHunLength() == hun.size());
    Bytes buf = Exact(Bytes(room, 0xEE));
    int32_t rc = LsaGetHunByLength(room ? buf.data() : nullptr, room, asked);
    const bool gives = !hun.empty() && asked == hun.size() && room >= asked;
    FUZZ_CHECK((rc == 0) == gives);
    Bytes want(room, 0xEE);
    if (gives)
        std::memcpy(want.data(), hun.data(), hun.size());
    FUZZ_CHECK(buf == want);
    return 0;
}
