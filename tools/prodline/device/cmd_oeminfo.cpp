// prodline pretest | flag | record: the factory flags of record 210 and plain records of the
// OEM-info store.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "args.h"
#include "frame.h"
#include "help_format.h"
#include "messages.h"
#include "prodline.h"
#include "prodline_facts.h"
#include "prodline_platform/oeminfo_store.h"
#include "sim_parts.h"
#include "text.h"
#include "tool_lock.h"
#include "values.h"

namespace tool {
namespace {

constexpr size_t kFlagSize = PRODLINE_FLAG_SIZE;
// Bounds the buffer ReadRecord allocates; the help of 'record read' repeats the number in words of
// its own.
constexpr uint32_t kRecordReadMax = 65536;
constexpr uint32_t kSlots = PRODLINE_FLAG_SLOTS;

// The help and the messages speak of 8-byte flags in slots 0 to 7.
static_assert(kFlagSize == 8 && kSlots == 8, "the help's words follow the flag layout");

// The index is not checked: callers pass one below kSlots, which ParseSlot guarantees for an index
// taken from the command line.
const char *SlotName(uint32_t index) { return kProdlineFlagSlots[index].name; }

// Why the library's call failed: the store's own words when it gave them, else where to look.
std::string WhyStoreFailed(const char *fallback)
{
    // StoreProblem speaks of this thread's last store call, so this belongs after the failed call
    // with no other store call meant to succeed in between.
    std::string problem = StoreProblem();
    return problem.empty() ? std::string(fallback) : "the OEM-info store: " + problem;
}

// The bytes up to the first zero byte.
std::string FlagText(const uint8_t *bytes, size_t n)
{
    return std::string(bytes, std::find(bytes, bytes + n, 0));
}

// The 8 bytes at offset of the pre-test block as the store holds them: the library answers
// with text only, which ends at the first zero byte. The tool asks the OEM-info service it is
// linked against, the one the library calls.
bool ReadPreTestBytes(uint32_t offset, uint8_t flag[kFlagSize])
{
    // The whole block is read and the wanted 8 bytes are then cut out of it, so the buffer has to
    // be the full block size whatever the offset.
    uint8_t block[PRODLINE_FLAG_BLOCK_SIZE] = {};
    // The offset is tested first, so a bad one costs no store call. The copy below stays inside
    // the block as long as PRODLINE_PRETEST_MAX_OFFSET leaves kFlagSize bytes before its end.
    if (offset > PRODLINE_PRETEST_MAX_OFFSET ||
        OeminfoReadForReuse(PRODLINE_FLAG_RECORD, PRODLINE_PRETEST_SUB_RECORD, sizeof block,
                            block) != 0)
        return false;
    std::copy(block + offset, block + offset + kFlagSize, flag);
    return true;
}

// True when the store holds no pre-test block at all: the usual answer before the first
// pre-test, told apart from a store that could not be read.
bool PreTestBlockAbsent()
{
    uint32_t totalByte = 0;
    // Only the store's explicit answer that the sub-record is absent counts. Any other result, an
    // error included, gives false, and the caller then reports a read failure instead of a missing
    // result. The size itself is not used.
    return OeminfoGetInfoForReuse(PRODLINE_FLAG_RECORD, PRODLINE_PRETEST_SUB_RECORD, &totalByte) ==
           OEMINFO_SUB_RECORD_ABSENT;
}

struct PreTestGetOptions {
    std::string offset;
    bool json = false;
};

struct PreTestSetOptions {
    std::string offset, value;
    bool hex = false;
};

struct FlagGetOptions {
    std::string slot;
    bool json = false;
    uint32_t index = 0; // the slot's, once read
};

struct FlagSetOptions {
    std::string slot, value;
    bool hex = false;
};

struct RecordReadOptions {
    std::string idText, lenText;
    bool json = false;
    uint64_t id = 0, len = 0; // once read
};

int GetPreTest(const PreTestGetOptions &options)
{
    const std::string context = "pretest get";
    uint64_t offset = 0;
    if (!ParseNumber(context, "OFFSET", options.offset, PRODLINE_PRETEST_MAX_OFFSET, &offset))
        return kUsage;
    ToolLock lock;
    int status = lock.AcquireInState(context, false);
    if (status != kAccepted)
        return status;
    char text[kFlagSize + 1] = {0};
    if (GetPreTestResultInfo(uint32_t(offset), text, sizeof text) != 0)
        return Failure(context, PreTestBlockAbsent()
                                    ? std::string("no pre-test result stored yet")
                                    : "GetPreTestResultInfo could not read the pre-test block: " +
                                          WhyStoreFailed("the library's log says why"));
    uint8_t flag[kFlagSize] = {};
    if (!ReadPreTestBytes(uint32_t(offset), flag))
        return Failure(context, "cannot read the bytes of the pre-test block");
    text::Values()
        .Number("offset", offset)
        .Text("text", text)
        .Text("hex", text::ToHex(flag, kFlagSize))
        .Print(options.json);
    return kAccepted;
}

int SetPreTest(const PreTestSetOptions &options)
{
    const std::string context = "pretest set";
    uint64_t offset = 0;
    uint8_t flag[kFlagSize];
    if (!ParseNumber(context, "OFFSET", options.offset, PRODLINE_PRETEST_MAX_OFFSET, &offset) ||
        !ParseFlag(context, options.value, options.hex, flag))
        return kUsage;
    ToolLock lock;
    int status = lock.AcquireInState(context);
    if (status != kAccepted)
        return status;
    if (SetPreTestResultInfo(uint32_t(offset), reinterpret_cast<const char *>(flag), sizeof flag) !=
        0)
        return Failure(context, "SetPreTestResultInfo failed at offset " + std::to_string(offset) +
                                    ": " +
                                    WhyStoreFailed("refused, or the store could not be read or "
                                                   "written (the library's log says which)"));
    return kAccepted;
}

int CheckFlagGet(FlagGetOptions &options)
{
    return ParseSlot("flag get", options.slot, &options.index) ? kAccepted : kUsage;
}

int GetFlag(const FlagGetOptions &options)
{
    const uint32_t index = options.index;
    uint8_t flag[kFlagSize] = {0};
    if (GetMultipleOeminfoID210(index, flag, sizeof flag) != 0)
        return Failure("flag get", std::string("GetMultipleOeminfoID210 found no flag in slot ") +
                                       SlotName(index) + ", or could not read it: " +
                                       WhyStoreFailed("the library's log says which"));
    text::Values()
        .Number("slot", index)
        .Text("name", SlotName(index))
        .Text("text", FlagText(flag, sizeof flag))
        .Text("hex", text::ToHex(flag, sizeof flag))
        .Print(options.json);
    return kAccepted;
}

int SetFlag(const FlagSetOptions &options)
{
    const std::string context = "flag set";
    uint32_t index = 0;
    uint8_t flag[kFlagSize];
    if (!ParseSlot(context, options.slot, &index) ||
        !ParseFlag(context, options.value, options.hex, flag))
        return kUsage;
    ToolLock lock;
    int status = lock.AcquireInState(context);
    if (status != kAccepted)
        return status;
    if (SetMultipleOeminfoID210(index, flag, sizeof flag) != 0)
        return Failure(context, std::string("SetMultipleOeminfoID210 failed for slot ") +
                                    SlotName(index) + ": " +
                                    WhyStoreFailed("the store could not be read or written (the "
                                                   "library's log says why)"));
    return kAccepted;
}

int CheckRecordRead(RecordReadOptions &options)
{
    const std::string context = "record read";
    return ParseNumber(context, "ID", options.idText, INT32_MAX, &options.id) &&
                   ParseNumber(context, "LEN", options.lenText, kRecordReadMax, &options.len)
               ? kAccepted
               : kUsage;
}

int ReadRecord(const RecordReadOptions &options)
{
    const std::string context = "record read";
    const uint64_t id = options.id, len = options.len;
    std::vector<uint8_t> buf(len + 1); // a buffer even for a LEN of 0
    if (HalOeminfoRead(int32_t(id), uint32_t(len), buf.data()) != 0)
        return Failure(context, "HalOeminfoRead failed for " + std::to_string(len) +
                                    " bytes of record " + std::to_string(id) + ": " +
                                    WhyStoreFailed("the library's log says why"));
    text::Values()
        .Number("record", int64_t(id))
        .Text("hex", text::ToHex(buf.data(), len))
        .Print(options.json);
    return kAccepted;
}

const char *kValueHelp = "Up to 8 characters, or with --hex up to 8 bytes of hex; zero-padded";
// Shared by 'pretest set' and 'flag set'. The '--' is needed because the parser would take a value
// such as -1 for an option.
const char *kSetFooter = "A VALUE that starts with '-' goes after '--', e.g. -- -1.\n"
                         "The write holds the tool's lock ($PRODLINE_LOCK_FILE) from the read of\n"
                         "the block to its write, so parallel writers lose nothing.";

} // namespace

void AddPreTest(CLI::App &app, Commands &commands)
{
    auto *cmd = app.add_subcommand(
        "pretest", "The pre-test result flag (record " + std::to_string(PRODLINE_FLAG_RECORD) +
                       ", sub-record " + std::to_string(PRODLINE_PRETEST_SUB_RECORD) + ")");
    cmd->require_subcommand(1);
    const std::string offsetAbout =
        "Byte offset of the flag in its block, 0 to " + std::to_string(PRODLINE_PRETEST_MAX_OFFSET);

    auto *get = cmd->add_subcommand("get", "Print the flag at a byte offset: its text and 8 bytes");
    auto getOptions = std::make_shared<PreTestGetOptions>();
    get->add_option("OFFSET", getOptions->offset, offsetAbout)->required();
    AddJsonFlag(get, &getOptions->json);
    commands.Add(get, [getOptions] { return GetPreTest(*getOptions); });

    auto *set = cmd->add_subcommand("set", "Store 8 flag bytes at a byte offset");
    auto setOptions = std::make_shared<PreTestSetOptions>();
    set->add_option("OFFSET", setOptions->offset, offsetAbout)->required();
    set->add_option("VALUE", setOptions->value, kValueHelp)->required();
    set->add_flag("--hex", setOptions->hex, "VALUE is hex");
    set->footer(kSetFooter);
    commands.Add(set, [setOptions] { return SetPreTest(*setOptions); });
}

void AddFlag(CLI::App &app, Commands &commands)
{
    auto *cmd = app.add_subcommand("flag", "The eight flag slots of record " +
                                               std::to_string(PRODLINE_FLAG_RECORD));
    cmd->require_subcommand(1);
    std::string footer = "Slots (index name):";
    for (uint32_t i = 0; i < kSlots; ++i)
        footer += "\n  " + std::to_string(i) + " " + SlotName(i);
    std::vector<std::string> slots;
    for (uint32_t i = 0; i < kSlots; ++i)
        slots.push_back(std::to_string(i));
    for (uint32_t i = 0; i < kSlots; ++i)
        slots.emplace_back(SlotName(i));
    cmd->footer(footer + "\n" + ValueList("SLOT", slots));

    auto *get = cmd->add_subcommand("get", "Print a slot's 8 bytes");
    auto getOptions = std::make_shared<FlagGetOptions>();
    get->add_option("SLOT", getOptions->slot, "Slot index 0 to 7, or its name")->required();
    AddJsonFlag(get, &getOptions->json);
    commands.Add(
        get, [getOptions] { return GetFlag(*getOptions); },
        [getOptions] { return CheckFlagGet(*getOptions); });

    auto *set = cmd->add_subcommand("set", "Store a slot's 8 bytes");
    auto setOptions = std::make_shared<FlagSetOptions>();
    set->add_option("SLOT", setOptions->slot, "Slot index 0 to 7, or its name")->required();
    set->add_option("VALUE", setOptions->value, kValueHelp)->required();
    set->add_flag("--hex", setOptions->hex, "VALUE is hex");
    set->footer(std::string(kSetFooter) + "\n" + ValueList("SLOT", slots));
    commands.Add(set, [setOptions] { return SetFlag(*setOptions); });
}

void AddRecord(CLI::App &app, Commands &commands)
{
    auto *cmd = app.add_subcommand("record", "Plain records of the OEM-info store");
    cmd->require_subcommand(1);
    auto options = std::make_shared<RecordReadOptions>();
    auto *read = cmd->add_subcommand("read", "Print LEN bytes of record ID as hex");
    read->footer("A record never written reads as LEN zero bytes; a store that is not there\n"
                 "(in the sim state: oeminfo missing, or a link) is exit 1.");
    read->add_option("ID", options->idText, "Record id")->required();
    read->add_option("LEN", options->lenText, "Bytes to read, at most 65536")->required();
    AddJsonFlag(read, &options->json);
    commands.Add(
        read, [options] { return ReadRecord(*options); },
        [options] { return CheckRecordRead(*options); });
}
} // namespace tool
