/*
 * Runs the registered resets in order; the list is built on first use, during static
 * initialisation.
 */
#include "fakes.h"

namespace fakes {
namespace {

std::vector<void (*)()> &Resets()
{
    static std::vector<void (*)()> resets;
    return resets;
}

} // namespace

void RegisterReset(void (*reset)()) { Resets().push_back(reset); }

void ResetAll()
{
    for (void (*reset)() : Resets())
        reset();
}

} // namespace fakes
