// A directory tree as the tests of the stand-ins compare it before and after a call: each
// entry's kind and mode, a file's bytes and a link's target, read without following a link.
#ifndef PRODLINE_TESTS_SIM_TREE_VIEW_H
#define PRODLINE_TESTS_SIM_TREE_VIEW_H

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "test_env.h"

namespace treeview {

// Each entry under root, by its path relative to root ("/name", "/dir/name").
inline std::map<std::string, std::string> Tree(const std::string &root)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> tree;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        struct stat st;
        const std::string path = it->path().string();
        if (lstat(path.c_str(), &st) != 0)
            continue;
        std::string seen = std::to_string(st.st_mode);
        if (S_ISREG(st.st_mode))
            seen += " " + testenv::ReadWhole(path);
        else if (S_ISLNK(st.st_mode))
            seen += " -> " + fs::read_symlink(it->path(), ec).string();
        tree[path.substr(root.size())] = seen;
    }
    return tree;
}

// Where a test that makes and removes thousands of entries keeps them: in memory where the
// system has a place for it (a disk's file system makes that seconds of system time), else
// the system's temporary directory.
inline std::string MemoryScratch()
{
    struct stat st;
    return stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0
               ? "/dev/shm"
               : "";
}

// Removes everything dir holds, dir itself staying.
inline void Empty(const std::string &dir)
{
    std::error_code ignored;
    for (const auto &entry : std::filesystem::directory_iterator(dir, ignored))
        std::filesystem::remove_all(entry.path(), ignored);
}

// The names of the entries dir holds.
inline std::set<std::string> Entries(const std::string &dir)
{
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

} // namespace treeview

#endif
