// prodline pretest | flag | record: the factory flags of record 210 and plain records of the
// OEM-info store.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "command.h"
#include "prodline.h"

namespace tool {
namespace {

constexpr size_t kFlagSize = 8;
constexpr uint32_t kRecordReadMax = 65536;

// The library's slots, by index.
constexpr const char *kSlotNames[] = {"BTLV",       "MCFLAG",     "BOOT_SPEED_OPT", "PM_ST",
                                      "NC_BTLV_TH", "RTSA_TIMES", "RTSA_RESULT",    "QC_RESULT"};
// Derived from the table, so the loops over the slots follow it when a name is added.
constexpr uint32_t kSlots = sizeof kSlotNames / sizeof kSlotNames[0];

// A slot by its index or, ignoring case, by its name.
bool ParseSlot(const std::string &text, uint32_t *index)
{
    for (uint32_t i = 0; i < kSlots; ++i) {
        // The index must be written exactly as to_string gives it: "3" and "pm_st" both find slot
        // 3, but "03" finds none. *index is left alone when nothing matches.
        if (text == std::to_string(i) || strcasecmp(text.c_str(), kSlotNames[i]) == 0) {
            *index = i;
            return true;
        }
    }
    return false;
}

// The 8 flag bytes from a text of up to 8 characters, or from up to 8 bytes of hex, padded
// with zero bytes.
bool ParseFlag(const std::string &value, bool hex, uint8_t flag[kFlagSize])
{
    std::vector<uint8_t> bytes(value.begin(), value.end());
    // FromHex replaces the characters copied above. The value 3132 is the four bytes 33 31 33 32
    // as text, but the two bytes 31 32 with hex set.
    if (hex && !FromHex(value, &bytes))
        return false;
    // The limit applies to decoded bytes, so 16 hex digits still fit.
    if (bytes.size() > kFlagSize)
        return false;
    std::fill(flag, flag + kFlagSize, 0);
    std::copy(bytes.begin(), bytes.end(), flag);
    return true;
}

// The bytes up to the first zero byte, with what is not printable shown as '.'.
std::string Printable(const uint8_t *bytes, size_t n)
{
    std::string text;
    for (size_t i = 0; i < n && bytes[i] != 0; ++i)
        text += bytes[i] >= 0x20 && bytes[i] < 0x7f ? static_cast<char>(bytes[i]) : '.';
    return text;
}

// The text ends at the first zero byte while the hex shows all n bytes: 'O', 'K' and six zeros
// print as text=OK and hex=4f4b000000000000.
void PrintFlag(const uint8_t *bytes, size_t n)
{
    std::printf("text=%s\nhex=%s\n", Printable(bytes, n).c_str(), ToHex(bytes, n).c_str());
}

int Answer(int32_t status) { return status == 0 ? kAccepted : kRefused; }

int GetPreTest(uint32_t offset)
{
    // One byte longer than a flag, so that 8 non-zero characters still leave room for the zero
    // that strlen needs below.
    char text[kFlagSize + 1] = {0};
    if (GetPreTestResultInfo(offset, text, sizeof text) != 0)
        return kRefused;
    std::printf("offset=%u\n", offset);
    // The length comes from strlen, so the hex leaves out the padding and whatever follows a zero
    // byte. GetFlag prints all 8 bytes instead.
    PrintFlag(reinterpret_cast<const uint8_t *>(text), std::strlen(text));
    return kAccepted;
}

int SetPreTest(uint32_t offset, const std::string &value, bool hex)
{
    uint8_t flag[kFlagSize];
    if (!ParseFlag(value, hex, flag))
        return Fail("a flag is at most 8 bytes: '" + value + "'");
    // The flag has no terminator when all 8 bytes are in use, so its size goes along, and the zero
    // padding is passed as part of the value.
    return Answer(SetPreTestResultInfo(offset, reinterpret_cast<const char *>(flag), sizeof flag));
}

int GetFlag(const std::string &slot)
{
    uint32_t index = 0;
    if (!ParseSlot(slot, &index))
        return Fail("no slot '" + slot + "'; see 'prodline flag --help'");
    uint8_t flag[kFlagSize] = {0};
    if (GetMultipleOeminfoID210(index, flag, sizeof flag) != 0)
        return kRefused;
    // Prints the index and the table's spelling whichever way the slot was given: rtsa_result
    // prints slot=6 and name=RTSA_RESULT.
    std::printf("slot=%u\nname=%s\n", index, kSlotNames[index]);
    PrintFlag(flag, sizeof flag);
    return kAccepted;
}

// Slot and value are both parsed before the library is called, so a mistake in either leaves the
// store as it was.
int SetFlag(const std::string &slot, const std::string &value, bool hex)
{
    uint32_t index = 0;
    if (!ParseSlot(slot, &index))
        return Fail("no slot '" + slot + "'; see 'prodline flag --help'");
    uint8_t flag[kFlagSize];
    if (!ParseFlag(value, hex, flag))
        return Fail("a flag is at most 8 bytes: '" + value + "'");
    return Answer(SetMultipleOeminfoID210(index, flag, sizeof flag));
}

int ReadRecord(int32_t id, uint32_t len)
{
    // AddRecord limits len to 65536, so len + 1 cannot wrap. The extra byte is not printed.
    std::vector<uint8_t> buf(len + 1); // a buffer even for a LEN of 0
    if (HalOeminfoRead(id, len, buf.data()) != 0)
        return kRefused;
    std::printf("record=%d\nhex=%s\n", id, ToHex(buf.data(), len).c_str());
    return kAccepted;
}

const char *kValueHelp = "Up to 8 characters, or with --hex up to 8 bytes of hex; zero-padded";

void AddPreTest(CLI::App &app)
{
    auto *cmd =
        app.add_subcommand("pretest", "The pre-test result flag (record 210, sub-record 11)");
    cmd->require_subcommand(1);
    // Both subcommands store into the same variables. That works because require_subcommand(1)
    // lets one of them run per call; they are static because the callbacks read them after this
    // function has returned.
    static uint32_t offset = 0;
    static std::string value;
    static bool hex = false;

    auto *get = cmd->add_subcommand("get", "Print the flag's text at a byte offset");
    get->add_option("OFFSET", offset, "Byte offset of the flag in its block, 0 to 56")->required();
    get->callback([] { SetExit(GetPreTest(offset)); });

    auto *set = cmd->add_subcommand("set", "Store 8 flag bytes at a byte offset");
    set->add_option("OFFSET", offset, "Byte offset of the flag in its block, 0 to 56")->required();
    set->add_option("VALUE", value, kValueHelp)->required();
    set->add_flag("--hex", hex, "VALUE is hex");
    set->callback([] { SetExit(SetPreTest(offset, value, hex)); });
}

void AddFlag(CLI::App &app)
{
    auto *cmd = app.add_subcommand("flag", "The eight flag slots of record 210");
    cmd->require_subcommand(1);
    std::string footer = "Slots (index name):";
    // The list comes from kSlotNames, so the help that GetFlag and SetFlag refer to matches what
    // ParseSlot accepts. The texts that say "eight" and "0 to 7" are fixed and must be changed by
    // hand along with the table.
    for (uint32_t i = 0; i < kSlots; ++i)
        footer += "\n  " + std::to_string(i) + " " + kSlotNames[i];
    cmd->footer(footer);
    static std::string slot, value;
    static bool hex = false;

    auto *get = cmd->add_subcommand("get", "Print a slot's 8 bytes");
    get->add_option("SLOT", slot, "Slot index 0 to 7, or its name")->required();
    get->callback([] { SetExit(GetFlag(slot)); });

    auto *set = cmd->add_subcommand("set", "Store a slot's 8 bytes");
    set->add_option("SLOT", slot, "Slot index 0 to 7, or its name")->required();
    set->add_option("VALUE", value, kValueHelp)->required();
    set->add_flag("--hex", hex, "VALUE is hex");
    set->callback([] { SetExit(SetFlag(slot, value, hex)); });
}

void AddRecord(CLI::App &app)
{
    auto *cmd = app.add_subcommand("record", "Plain records of the OEM-info store");
    cmd->require_subcommand(1);
    static int32_t id = 0;
    static uint32_t len = 0;
    auto *read = cmd->add_subcommand("read", "Print LEN bytes of record ID as hex");
    read->footer("A record never written reads as LEN zero bytes.");
    read->add_option("ID", id, "Record id")->required();
    // The check refuses a larger LEN during parsing, before ReadRecord allocates its buffer.
    read->add_option("LEN", len, "Bytes to read")
        ->required()
        ->check(CLI::Range(0u, kRecordReadMax));
    read->callback([] { SetExit(ReadRecord(id, len)); });
}

// Built during static initialisation, these hand the Add functions over without a call from
// elsewhere in the code here.
const Registrar g_pretest(30, AddPreTest);
const Registrar g_flag(31, AddFlag);
const Registrar g_record(32, AddRecord);

} // namespace
} // namespace tool
