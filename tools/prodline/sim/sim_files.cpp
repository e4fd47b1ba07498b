#include "sim_files.h"

#include <cerrno>
#include <cstring>

#include "state_file.h"

namespace tool {

bool ReplaceFile(const std::string &path, const std::string &content)
{
    // Every path of the state names a file inside a directory of it.
    size_t slash = path.rfind('/');
    std::string dir = path.substr(0, slash), name = path.substr(slash + 1);
    return plsim_replace_file(dir.c_str(), name.c_str(), content.data(), content.size()) == 0;
}

bool ReadStateFile(const std::string &path, size_t max, std::string *content, std::string *problem)
{
    std::string text(max, '\0');
    ssize_t n = plsim_read_regular(path.c_str(), &text[0], text.size(), nullptr);
    if (n < 0) {
        if (problem != nullptr) {
            int error = errno;
            *problem = error == ELOOP    ? "is a symbolic link"
                       : error == EINVAL ? "is not a regular file"
                       : error == EFBIG  ? "is larger than " + std::to_string(max) + " bytes"
                                         : std::string(std::strerror(error));
        }
        return false;
    }
    text.resize(size_t(n));
    content->swap(text);
    return true;
}

} // namespace tool
