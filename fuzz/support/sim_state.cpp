/*
 * Creates the directory on the first call to SimState, which the write and remove helpers also go
 * through, so a harness needs no setup call before them.
 */
#include "sim_state.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "safefile.h"
#include "state_dir.h"

namespace fuzz {
namespace {

void RemoveState()
{
    std::error_code ignored;
    std::filesystem::remove_all(SimState(), ignored);
}

// Never destroyed, so that the removal at exit still has it.
const std::string *MakeState()
{
    std::string pattern =
        (std::filesystem::temp_directory_path() / "prodline-fuzz-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so pattern holds the real path from here on.
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
    // Marked as 'prodline sim init' marks a state: the stand-ins take no other directory.
    FUZZ_CHECK(std::ofstream(pattern + "/" + SIM_STATE_MARKER).good());
    setenv("PRODLINE_SIM_DIR", pattern.c_str(), 1);
    setenv("PRODLINE_SIM_RECHECK_MS", "0", 1);
    return new std::string(pattern);
}

} // namespace

const std::string &SimState()
{
    static const std::string *dir = [] {
        const std::string *made = MakeState();
        // Registered once the directory exists; by exit the static is set, so RemoveState gets
        // this path and makes no new directory.
        std::atexit(RemoveState);
        return made;
    }();
    return *dir;
}

void WriteStateFile(const std::string &name, const Bytes &bytes)
{
    std::filesystem::path path = std::filesystem::path(SimState()) / name;
    // A name such as "a/b" needs its parent directory first.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    FUZZ_CHECK(out.good());
}

void RemoveStateFile(const std::string &name)
{
    // Removing a file that is not there is no failure.
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::path(SimState()) / name, ignored);
}

} // namespace fuzz
