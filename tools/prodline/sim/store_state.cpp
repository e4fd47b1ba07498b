// The OEM-info store of the sim device: `sim init` empties it, `sim show` lists it, and
// `sim record write ID HEX` writes a plain record, as the factory does on a device.
#include <CLI/CLI.hpp>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "args.h"
#include "frame.h"
#include "messages.h"
#include "safefile.h"
#include "sim_files.h"
#include "sim_oeminfo.h"
#include "sim_parts.h"
#include "text.h"
#include "tool_lock.h"
#include "values.h"

namespace tool {
namespace {

constexpr const char *kStoreDir = "oeminfo";

int InitStore(int dir)
{
    if (plsim_oeminfo_lay_out(dir) != 0)
        return Failure("sim init", "cannot lay out the OEM-info store in " + SimPath(kStoreDir) +
                                       ": " + plsim_oeminfo_problem());
    return kAccepted;
}

void ShowItem(const plsim_oeminfo_item *item, void *into)
{
    text::Values &values = *static_cast<text::Values *>(into);
    std::string hex = text::ToHex(item->data, item->len);
    if (item->isSubRecord) {
        values.Text("oeminfo." + std::to_string(item->mainIdx) + "." + std::to_string(item->subIdx),
                    hex);
        return;
    }
    const std::string key = "oeminfo.record." + std::to_string(item->id);
    values.Number(key + ".age", static_cast<long long>(item->age)).Text(key, hex);
}

int ShowStore(int dir, text::Values &values)
{
    const std::string storeDir = SimPath(kStoreDir);
    int store = sf_open_dir_at(dir, kStoreDir, 0);
    if (store < 0)
        return Failure("sim show", "no OEM-info store at " + storeDir + ": it " + sf_why());
    close(store);
    if (plsim_oeminfo_foreach(ShowItem, &values) != 0)
        return Failure("sim show",
                       "some records of the OEM-info store in " + storeDir + " could not be read");
    return kAccepted;
}

} // namespace

SimPart StorePart() { return {"OEM-info store", InitStore, ShowStore}; }

// Checks the state first and then the store directory inside it, so the message names the
// outermost thing that is absent or refused. Both descriptors are closed on return: success tells
// of the moment of the call and holds nothing open for the caller.
int RequireOeminfoStore(const std::string &context)
{
    SimState state;
    if (int status = state.Open(context); status != kAccepted)
        return status;
    int store = sf_open_dir_at(state.fd(), kStoreDir, 0);
    if (store < 0)
        return Failure(context, "no OEM-info store at " + SimPath(kStoreDir) + ": it " + sf_why());
    close(store);
    return kAccepted;
}

namespace {

struct RecordWriteOptions {
    std::string idText, hex;
    uint64_t id = 0;            // once read
    std::vector<uint8_t> bytes; // once read
};

// The record's id and bytes, and the lock's settings, before the state is looked at.
int CheckRecordWrite(RecordWriteOptions &options)
{
    const std::string context = "sim record write";
    const uint64_t &id = options.id;
    const std::vector<uint8_t> &bytes = options.bytes;
    if (!ParseNumber(context, "ID", options.idText, PLSIM_OEMINFO_RECORD_IDS - 1, &options.id) ||
        !ParseHex(context, "HEX", options.hex, &options.bytes))
        return kUsage;
    if (id == PLSIM_OEMINFO_REUSE_RECORD)
        return UsageError(context, "record " + std::to_string(id) +
                                       " is divided into sub-records; plain records are 0 to " +
                                       std::to_string(PLSIM_OEMINFO_RECORD_IDS - 1) + " but " +
                                       std::to_string(PLSIM_OEMINFO_REUSE_RECORD));
    if (bytes.size() > PLSIM_OEMINFO_RECORD_MAX)
        return UsageError(context, "a record holds at most " +
                                       std::to_string(PLSIM_OEMINFO_RECORD_MAX) + " bytes, not " +
                                       std::to_string(bytes.size()));
    return CheckLockSettings(context);
}

int WriteRecord(const RecordWriteOptions &options)
{
    const std::string context = "sim record write";
    const uint64_t id = options.id;
    const std::vector<uint8_t> &bytes = options.bytes;
    if (plsim_oeminfo_write_record(int32_t(id), uint32_t(bytes.size()), bytes.data()) != 0)
        return Failure(context, "cannot write record " + std::to_string(id) + " in " +
                                    SimPath(kStoreDir) + ": " + plsim_oeminfo_problem());
    return kAccepted;
}

} // namespace

void AddSimRecord(CLI::App &app, Commands &commands)
{
    auto *record =
        app.get_subcommand("sim")->add_subcommand("record", "Plain records of the store");
    record->require_subcommand(1);
    auto *write = record->add_subcommand(
        "write", "Replace record ID with the bytes HEX; its age grows by one");
    auto options = std::make_shared<RecordWriteOptions>();
    write->add_option("ID", options->idText, "Record id, 0 to 1023 but 210")->required();
    write->add_option("HEX", options->hex, "The record's bytes as hex (at most 4096), e.g. 0a1b")
        ->required();
    commands.Add(
        write, [options] { return WriteRecord(*options); },
        [options] { return CheckRecordWrite(*options); });
}

} // namespace tool
