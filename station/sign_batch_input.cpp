#include "sign_batch_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "text.h"

namespace station {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string> Fields(const std::string &text)
{
    std::vector<std::string> fields;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsBlank(text[i]))
            ++i;
        size_t start = i;
        while (i < text.size() && !IsBlank(text[i]))
            ++i;
        if (i > start)
            fields.push_back(text.substr(start, i - start));
    }
    return fields;
}

void ParseDeviceLine(const std::string &text, DeviceLine *line)
{
    std::vector<std::string> fields = Fields(text.substr(0, text.find('#')));
    if (fields.size() != 2) {
        line->problem = "expected HUN_HEX and DECODE_HEX, found " + std::to_string(fields.size()) +
                        " field" + (fields.size() == 1 ? "" : "s");
        return;
    }
    // Both numbers are kept only when both are hex, so that a bad line's record and JSON
    // object show what was read, never a part of it.
    std::string problem = text::HexProblem(fields[0], &line->hun);
    if (!problem.empty()) {
        line->problem = "HUN_HEX " + text::Excerpt(text::Escaped(fields[0])) + " " + problem;
        line->hun.clear();
        return;
    }
    problem = text::HexProblem(fields[1], &line->decode);
    if (!problem.empty()) {
        line->problem = "DECODE_HEX " + text::Excerpt(text::Escaped(fields[1])) + " " + problem;
        line->hun.clear();
        line->decode.clear();
        return;
    }
    line->problem =
        MakePlaintext(line->decode, line->hun, &line->plaintext, "DECODE_HEX", "HUN_HEX");
}

bool HoldsDevice(const std::string &text)
{
    for (char c : text) {
        if (c == '#')
            return false;
        if (!IsBlank(c))
            return true;
    }
    return false;
}

} // namespace

BatchReader::BatchReader(int in, int cancel)
    : in_(in), cancel_(cancel), sha_(EVP_MD_CTX_new(), EVP_MD_CTX_free)
{
    if (!sha_ || EVP_DigestInit_ex(sha_.get(), EVP_sha256(), nullptr) != 1)
        sha_.reset();
}

std::string BatchReader::Sha256() const
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> copy(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!sha_ || !copy || EVP_MD_CTX_copy_ex(copy.get(), sha_.get()) != 1 ||
        EVP_DigestFinal_ex(copy.get(), digest, &len) != 1)
        return "";
    return text::ToHex(digest, len);
}

bool BatchReader::WaitReadable()
{
    if (cancel_ < 0)
        return true;
    pollfd fds[2] = {{in_, POLLIN, 0}, {cancel_, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) >= 0)
            break;
        if (errno != EINTR) {
            readError_ = errno;
            return false;
        }
    }
    if (fds[1].revents != 0) {
        cancelled_ = true;
        return false;
    }
    return true;
}

bool BatchReader::Fill()
{
    if (atEnd_ || readError_ != 0 || cancelled_ || !WaitReadable())
        return false;
    for (;;) {
        ssize_t n = read(in_, buffer_, sizeof buffer_);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            readError_ = errno;
            return false;
        }
        if (n == 0) {
            atEnd_ = true;
            return false;
        }
        if (sha_ && EVP_DigestUpdate(sha_.get(), buffer_, size_t(n)) != 1)
            sha_.reset();
        begin_ = 0;
        end_ = size_t(n);
        return true;
    }
}

bool BatchReader::Next(DeviceLine *line)
{
    for (;;) {
        std::string text;
        bool tooLong = false, any = false, ended = false;
        while (!ended) {
            if (begin_ == end_ && !Fill())
                break;
            const char *start = buffer_ + begin_;
            const char *newline =
                static_cast<const char *>(std::memchr(start, '\n', end_ - begin_));
            size_t len = newline != nullptr ? size_t(newline - start) : end_ - begin_;
            size_t room = kMaxBatchLineBytes - text.size();
            text.append(start, len < room ? len : room);
            tooLong = tooLong || len > room;
            any = any || len > 0;
            ended = newline != nullptr;
            begin_ += len + (ended ? 1 : 0);
        }
        if (readError_ != 0 || cancelled_ || (!ended && !any))
            return false;
        ++lineNumber_;
        if (!tooLong && !HoldsDevice(text))
            continue;
        *line = DeviceLine();
        line->number = lineNumber_;
        if (tooLong)
            line->problem = "longer than " + std::to_string(kMaxBatchLineBytes) + " characters";
        else
            ParseDeviceLine(text, line);
        return true;
    }
}

int ScanBatchFile(int in, BatchScan *scan)
{
    off_t start = lseek(in, 0, SEEK_CUR);
    if (start < 0)
        return errno;
    BatchReader reader(in);
    DeviceLine line;
    long devices = 0;
    while (reader.Next(&line))
        ++devices;
    if (reader.ReadError() != 0)
        return reader.ReadError();
    if (lseek(in, start, SEEK_SET) < 0)
        return errno;
    scan->devices = devices;
    scan->sha256 = reader.Sha256();
    return 0;
}

} // namespace station
