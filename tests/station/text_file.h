// A descriptor that reads the given text: a file of it, made and unlinked.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

inline int TextFile(const std::string &text)
{
    std::FILE *file = std::tmpfile();
    int fd = dup(fileno(file));
    std::fclose(file);
    EXPECT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    lseek(fd, 0, SEEK_SET);
    return fd;
}
