// A sim state directory as 'prodline sim init' leaves it, for the stand-ins' tests: a
// directory of this user's, closed to others, holding the marker.
#ifndef PRODLINE_TESTS_SIM_SIM_STATE_H
#define PRODLINE_TESTS_SIM_SIM_STATE_H

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "safefile.h"
#include "state_dir.h"

namespace testsim {

// Makes dir a state: created (0700) when missing, and marked.
inline void MarkState(const std::string &dir)
{
    mkdir(dir.c_str(), 0700);
    std::ofstream(dir + "/" + SIM_STATE_MARKER) << "prodline sim state\n";
}

} // namespace testsim

#endif
