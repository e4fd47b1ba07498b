// The OEM-info store of the sim device: `sim init` empties it, `sim show` lists it, and
// `sim record write ID HEX` writes a plain record, as the factory does on a device.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "command.h"
#include "sim_oeminfo.h"
#include "values.h"

namespace tool {
namespace {

// The system's reason for a failed store call, when it left one.
std::string StoreProblem(int error)
{
    return error != 0 ? std::string(": ") + std::strerror(error) : std::string();
}

int InitStore(const std::string &dir)
{
    errno = 0;
    if (plsim_oeminfo_init() != 0)
        return Failure("sim init", "cannot lay out the OEM-info store in " + dir + "/oeminfo" +
                                       StoreProblem(errno));
    return kAccepted;
}

void ShowItem(const plsim_oeminfo_item *item, void *)
{
    std::string hex = ToHex(item->data, item->len);
    if (item->isSubRecord) {
        EmitValue("oeminfo." + std::to_string(item->mainIdx) + "." + std::to_string(item->subIdx),
                  hex);
        return;
    }
    const std::string key = "oeminfo.record." + std::to_string(item->id);
    EmitValue(key + ".age", static_cast<long long>(item->age));
    EmitValue(key, hex);
}

int ShowStore(const std::string &dir)
{
    const std::string storeDir = dir + "/oeminfo";
    if (RequireOeminfoStore("sim show") != kAccepted)
        return kRefused;
    if (plsim_oeminfo_foreach(ShowItem, nullptr) != 0)
        return Failure("sim show",
                       "some records of the OEM-info store in " + storeDir + " could not be read");
    return kAccepted;
}

} // namespace

SimPart StorePart() { return {"OEM-info store", InitStore, ShowStore}; }

int RequireOeminfoStore(const std::string &context)
{
    const std::string storeDir = SimDir() + "/oeminfo";
    struct stat st;
    if (lstat(storeDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Failure(context, "no OEM-info store at " + storeDir);
    return kAccepted;
}

namespace {

int WriteRecord(const std::string &idText, const std::string &hex)
{
    const std::string context = "sim record write";
    uint64_t id = 0;
    std::vector<uint8_t> bytes;
    if (!ParseNumber(context, "ID", idText, PLSIM_OEMINFO_RECORD_IDS - 1, &id) ||
        !ParseHex(context, "HEX", hex, &bytes))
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
    int status = RequireSimState(context);
    if (status != kAccepted)
        return status;
    errno = 0;
    if (plsim_oeminfo_write_record(int32_t(id), uint32_t(bytes.size()), bytes.data()) != 0)
        return Failure(context, "cannot write record " + std::to_string(id) + " in " + SimDir() +
                                    "/oeminfo" + StoreProblem(errno));
    return kAccepted;
}

} // namespace

void AddSimRecord(CLI::App &app)
{
    auto *record =
        app.get_subcommand("sim")->add_subcommand("record", "Plain records of the store");
    record->require_subcommand(1);
    auto *write = record->add_subcommand(
        "write", "Replace record ID with the bytes HEX; its age grows by one");
    static std::string id, hex;
    write->add_option("ID", id, "Record id, 0 to 1023 but 210")->required();
    write->add_option("HEX", hex, "The record's bytes as hex (at most 4096), e.g. 0a1b")
        ->required();
    write->callback([] { SetExit(WriteRecord(id, hex)); });
}

} // namespace tool
