// The OEM-info store of the sim device: `sim init` empties it, `sim show` lists it, and
// `sim record write ID HEX` writes a plain record, as the factory does on a device.
#include <cstdio>
#include <vector>

#include "command.h"
#include "sim_oeminfo.h"

namespace tool {
namespace {

// dir serves only the message; the store's own call takes no path.
int InitStore(const std::string &dir)
{
    return plsim_oeminfo_init() == 0 ? 0 : Fail("cannot lay out the OEM-info store in " + dir);
}

// Called back for each item of the store. A sub-record prints one line named by its two indexes, a
// plain record two lines, its age before its bytes.
void ShowItem(const plsim_oeminfo_item *item, void *)
{
    std::string hex = ToHex(item->data, item->len);
    if (item->isSubRecord) {
        std::printf("oeminfo.%u.%d=%s\n", item->mainIdx, item->subIdx, hex.c_str());
        return;
    }
    std::printf("oeminfo.record.%d.age=%u\noeminfo.record.%d=%s\n", item->id, item->age, item->id,
                hex.c_str());
}

void ShowStore(const std::string &)
{
    // Items already printed stay printed when the walk reports a failure.
    if (plsim_oeminfo_foreach(ShowItem, nullptr) != 0)
        Fail("some records of the OEM-info store could not be read");
}

// Constructing this object registers the part. The parts are listed by ascending order number, so
// 30 decides where this one comes among them.
const SimPartRegistrar g_store(30, {"OEM-info store", InitStore, ShowStore});

int WriteRecord(int32_t id, const std::string &hex)
{
    std::vector<uint8_t> bytes;
    if (!FromHex(hex, &bytes))
        return Fail("not hex: '" + hex + "'");
    // The store gives only success or failure, so the message states the limits on both id and
    // length.
    if (plsim_oeminfo_write_record(id, static_cast<uint32_t>(bytes.size()), bytes.data()) != 0)
        return Fail("cannot write record " + std::to_string(id) + ": ids are 0 to " +
                    std::to_string(PLSIM_OEMINFO_RECORD_IDS - 1) + " but " +
                    std::to_string(PLSIM_OEMINFO_REUSE_RECORD) + ", at most " +
                    std::to_string(PLSIM_OEMINFO_RECORD_MAX) + " bytes");
    return kAccepted;
}

void AddSimRecord(CLI::App &app)
{
    auto *record =
        app.get_subcommand("sim")->add_subcommand("record", "Plain records of the store");
    record->require_subcommand(1);
    auto *write = record->add_subcommand(
        "write", "Replace record ID with the bytes HEX; its age grows by one");
    // Static because the parser writes into them and the callback reads them after this function
    // has returned; the callback therefore needs no capture.
    static int32_t id = 0;
    static std::string hex;
    write->add_option("ID", id, "Record id")->required();
    write->add_option("HEX", hex, "The record's bytes as hex, e.g. 0a1b")->required();
    write->callback([] { SetExit(WriteRecord(id, hex)); });
}

// After the sim command itself (order 90).
const Registrar g_simRecord(91, AddSimRecord);

} // namespace
} // namespace tool
