// What the stand-ins' tests need to stand a broken or hostile state directory in front of
// them: each kind of thing that may lie in place of a state file, a guard that turns a hang
// into a failed run, a small file system to fill, and a directory of another user.
#ifndef PRODLINE_TESTS_SIM_HOSTILE_STATE_H
#define PRODLINE_TESTS_SIM_HOSTILE_STATE_H

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "test_env.h"

namespace hostile {

// Runs call and gives its result; a call that has not returned after ten seconds (against
// the microseconds it takes) ends the whole run with a message. A guard, not a speed check:
// a stand-in that waits on a FIFO or reads an endless device would hang the suite.
template <typename Call> auto WithinBound(const char *what, Call call)
{
    auto result = std::async(std::launch::async, call);
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        std::fprintf(stderr, "%s: still running after 10 s, a hang\n", what);
        std::_Exit(3);
    }
    return result.get();
}

// A thing that may stand at a state file's path instead of the file.
struct Planted {
    const char *label;
    void (*plant)(const std::string &path);
};

inline void Fifo(const std::string &path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }
inline void LinkTo(const std::string &path, const char *target)
{
    ASSERT_EQ(symlink(target, path.c_str()), 0);
}
inline void Directory(const std::string &path) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }

// A FIFO (an open or a read would wait for a writer), endless and random devices through a
// link, a directory, and a link to a regular file (a link is never followed).
inline const std::vector<Planted> &EveryPlanted()
{
    static const std::vector<Planted> planted = {
        {"a FIFO", Fifo},
        {"a link to /dev/zero", [](const std::string &p) { LinkTo(p, "/dev/zero"); }},
        {"a link to /dev/urandom", [](const std::string &p) { LinkTo(p, "/dev/urandom"); }},
        {"a directory", Directory},
        {"a link to a regular file", [](const std::string &p) { LinkTo(p, "/etc/passwd"); }},
    };
    return planted;
}

// Removes whatever stands at path (a directory too).
inline void Clear(const std::string &path)
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

// A tmpfs of a few pages, mounted over a directory of its own when the test runs as root;
// mounted() says whether it could be.
class SmallFileSystem {
public:
    explicit SmallFileSystem(const std::string &at) : at_(at)
    {
        std::filesystem::create_directories(at_);
        mounted_ = geteuid() == 0 && mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    ~SmallFileSystem()
    {
        if (mounted_)
            umount2(at_.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;
    bool mounted() const { return mounted_; }
    // Fills the file system up with a file of its own: no byte is left for any other.
    void Fill() const
    {
        FILE *file = std::fopen((at_ + "/filler").c_str(), "wb");
        ASSERT_NE(file, nullptr);
        const std::string chunk(4096, 'x');
        while (std::fwrite(chunk.data(), 1, chunk.size(), file) == chunk.size() &&
               std::fflush(file) == 0) {
        }
        std::fclose(file);
    }

private:
    std::string at_;
    bool mounted_ = false;
};

// The user id that another user's files get in these tests.
constexpr uid_t kNobody = 65534;

} // namespace hostile

#endif
