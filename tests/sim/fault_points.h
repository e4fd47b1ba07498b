// Runs of an operation with each call it makes failing in turn, for the tests of code that
// reaches files by descriptor (the safe-file library, the sim state): every run must end
// either done (what the operation promises is in place) or refused with the call's errno and
// reason, nothing changed and no descriptor left open.
#ifndef PRODLINE_TESTS_SIM_FAULT_POINTS_H
#define PRODLINE_TESTS_SIM_FAULT_POINTS_H

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "libc_interpose_calls.h"
#include "safefile.h"
#include "test_env.h"
#include "tree_view.h"

inline ino_t Inode(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// What an operation ended with.
struct Outcome {
    bool done;
    int err = 0;
    std::string why;
};

inline Outcome Done() { return {true, 0, ""}; }
inline Outcome Refused() { return {false, errno, sf_why()}; }

// One operation and the world it runs in.
struct FaultCase {
    const char *label;
    std::function<void()> lay;                   // the tree it starts from, laid out afresh
    std::function<void()> arm;                   // faults of its own, armed before each run
    std::function<Outcome()> run;                // the operation
    std::function<void(const Outcome &)> isDone; // checks what a run that was done left
    std::vector<std::string> mayGo;              // entries a refused run may have removed
};

class SafeFileFaultTest : public ProdlineTest {
protected:
    void SetUp() override
    {
        ProdlineTest::SetUp();
        interpose_skip_syncs(1);
    }
    void TearDown() override
    {
        interpose_skip_syncs(0);
        interpose_stop_faults();
        ProdlineTest::TearDown();
    }

    // Runs c with each of its calls failing in turn with err: the fault points it has. A
    // raced error (ENOENT, EEXIST: another made or removed something meanwhile) may be
    // refused with an error of its own, the reason fresh all the same.
    int EveryFaultPoint(const FaultCase &c, int err, bool raced = false)
    {
        std::map<std::string, std::string> before;
        int descriptors = 0;
        Outcome got{false, 0, ""};
        auto withoutGone = [&](std::map<std::string, std::string> tree) {
            for (const std::string &gone : c.mayGo)
                tree.erase("/" + gone);
            return tree;
        };
        int points = interpose::ForEachFaultPoint(
            err,
            [&] {
                treeview::Empty(dir_.path());
                c.lay();
                before = withoutGone(treeview::Tree(dir_.path()));
                descriptors = testenv::OpenDescriptors();
                // A reason left from an earlier failure, which a refusal must not give.
                EXPECT_EQ(sf_open_dir("stale", 0, nullptr), -1);
                if (c.arm)
                    c.arm();
            },
            [&] { got = c.run(); },
            [&](int n) {
                SCOPED_TRACE(std::string(c.label) + ": call " + std::to_string(n) +
                             " failing with " + std::strerror(err));
                EXPECT_EQ(testenv::OpenDescriptors(), descriptors) << "a descriptor left open";
                if (got.done) {
                    c.isDone(got);
                    return;
                }
                if (raced) {
                    EXPECT_NE(got.why, "is not an absolute path") << "a reason left from before";
                } else {
                    EXPECT_EQ(got.err, err) << got.why;
                    EXPECT_NE(got.why.find(std::strerror(err)), std::string::npos) << got.why;
                }
                EXPECT_EQ(withoutGone(treeview::Tree(dir_.path())), before)
                    << "a refusal changed the tree";
            });
        SCOPED_TRACE(c.label);
        EXPECT_TRUE(got.done) << "the run without a fault: " << got.why;
        c.isDone(got);
        return points;
    }

    std::string At(const std::string &rel) const { return dir_ / rel; }

    testenv::TempDir dir_{treeview::MemoryScratch()};
};

// The entries of dir whose names begin with prefix.
inline std::vector<std::string> Named(const std::string &dir, const std::string &prefix)
{
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto &entry : std::filesystem::directory_iterator(dir, ignored)) {
        std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) == 0)
            names.push_back(name);
    }
    return names;
}

#endif
