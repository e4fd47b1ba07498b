// The host stand-ins' state as the commands see it: its parts, its directory, and the checks
// of what a command needs of it (nothing to check on a device, without the stand-ins).
#ifndef PRODLINE_TOOL_SIM_PARTS_H
#define PRODLINE_TOOL_SIM_PARTS_H

#include <functional>
#include <string>
#include <vector>

namespace text {
class Values;
}

namespace tool {

// State of the host stand-ins, one part per service: `sim init` runs every Init in order on
// the new state's open directory, `sim show` every Show on the open state, adding the part's
// values. Both return 0, or kRefused after printing why.
struct SimPart {
    std::string name;
    std::function<int(int dir)> init;
    std::function<int(int dir, text::Values &values)> show;
};
SimPart ParamsPart();
SimPart SecurityPart();
SimPart StorePart();
// The parts in the order `sim init` lays them out.
const std::vector<SimPart> &SimParts();
// The state directory's path, for messages: quoted short (as Excerpt) when it has none that fits.
std::string SimDir();
// kAccepted when the sim state directory is there, a state, and safe to use (reached through
// trusted directories only, this user's own and closed to others), else kRefused after
// "CONTEXT: why". Without the stand-ins there is nothing to check.
int RequireSimState(const std::string &context);
// kAccepted when the sim parameter service can read its file as well: "params" this user's
// regular file within the service's limit; else kRefused after "CONTEXT: cannot read PATH:
// why", since the service would read every parameter as unset. Nothing to check without the
// stand-ins.
int RequireSimParams(const std::string &context);
// The same for every file of the sim device that a proof is judged by: its parameters, its
// public key and its unique number. A file that cannot be had, descriptors used up included,
// is then told as such, not as a refused proof.
int RequireSimDevice(const std::string &context);
// Why the OEM-info store's last call on this thread failed, in the system's words; empty when
// it did not say (or without the stand-ins, where the library's log says why).
std::string StoreProblem();
// kAccepted when the sim state's OEM-info store is there (a directory of this user's, not a
// link), else kRefused after "CONTEXT: no OEM-info store at PATH: why": the stand-in reads a
// record of a missing store as never written. Without the stand-ins the device's store
// answers for itself.
int RequireOeminfoStore(const std::string &context);

} // namespace tool

#endif
