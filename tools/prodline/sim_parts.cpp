// The sim state's parts, each registered by the file of the stand-in it lays out; only in
// tools built with the host stand-ins.
#include <map>
#include <string>

#include "command.h"

namespace tool {
namespace {

std::multimap<int, SimPart> &SimPartsByOrder()
{
    static std::multimap<int, SimPart> parts;
    return parts;
}

} // namespace

SimPartRegistrar::SimPartRegistrar(int order, SimPart part)
{
    SimPartsByOrder().emplace(order, std::move(part));
}

const std::vector<SimPart> &SimParts()
{
    static std::vector<SimPart> parts = [] {
        std::vector<SimPart> ordered;
        for (auto &entry : SimPartsByOrder())
            ordered.push_back(entry.second);
        return ordered;
    }();
    return parts;
}

} // namespace tool
