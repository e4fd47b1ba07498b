// What every unit test stands on: fresh fakes, a scratch directory, and a check that the
// test left no descriptor open.
#ifndef PRODLINE_TESTS_TEST_ENV_H
#define PRODLINE_TESTS_TEST_ENV_H

#include <gtest/gtest.h>

#include <string>

#include "fakes.h"
#include "libc_interpose.h"

namespace testenv {

// A directory of its own under the system's temporary directory (or under base), removed
// with its content.
class TempDir {
public:
    explicit TempDir(const std::string &base = "");
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }
    // Writes content to name (parents created), returning its path.
    std::string Write(const std::string &name, const std::string &content) const;

private:
    std::string path_;
};

std::string ReadWhole(const std::string &path);
int OpenDescriptors();

} // namespace testenv

// Base fixture: every service fake reset, and no descriptor left open by the test.
class ProdlineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

private:
    int openAtStart_ = 0;
};

#endif
