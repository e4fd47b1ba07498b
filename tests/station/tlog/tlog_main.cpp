// The room's tests; the Go verifier's cases skip the run (exit 77) where it was not built.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdio>
#include <string>

#include <unistd.h>

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    const std::string filter = testing::GTEST_FLAG(filter);
    const char *go = std::getenv("PRODLINE_TLOG_GOVERIFY");
    if (filter.rfind("GoVerifier.", 0) == 0 && (go == nullptr || access(go, X_OK) != 0)) {
        std::fprintf(stderr, "skipped: no Go verifier (golang-go, golang-golang-x-mod-dev)\n");
        return 77;
    }
    return RUN_ALL_TESTS();
}
