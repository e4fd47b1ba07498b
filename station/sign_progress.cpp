#include "sign_progress.h"

#include <cmath>

namespace station {
namespace {

constexpr std::chrono::milliseconds kRedraw(200);

std::string Duration(double seconds)
{
    long s = std::lround(seconds);
    if (s < 60)
        return std::to_string(s) + " s";
    char text[32];
    if (s < 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld min", s / 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld h", s / 3600, s / 60 % 60);
    return text;
}

} // namespace

Progress::Progress(std::FILE *terminal, bool shown, long total)
    : terminal_(terminal), shown_(shown), total_(total), start_(std::chrono::steady_clock::now()),
      lastDraw_(start_)
{
}

std::string Progress::Text(long done, long total, double seconds)
{
    std::string text = "signed " + std::to_string(done);
    if (total >= 0)
        text += " of " + std::to_string(total);
    if (seconds <= 0 || done == 0)
        return text;
    double rate = double(done) / seconds;
    char rateText[32];
    std::snprintf(rateText, sizeof rateText, ", %.0f/s", rate);
    text += rateText;
    if (total >= done)
        text += ", " + Duration(double(total - done) / rate) + " left";
    return text;
}

void Progress::Draw(long done)
{
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // Back to the line's start, the text, then the old line's rest erased.
    std::fprintf(terminal_, "\r%s\033[K", Text(done, total_, seconds).c_str());
    std::fflush(terminal_);
    drawn_ = true;
}

void Progress::Update(long done)
{
    if (!shown_)
        return;
    auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - lastDraw_ < kRedraw)
        return;
    lastDraw_ = now;
    Draw(done);
}

void Progress::Clear()
{
    if (!drawn_)
        return;
    std::fputs("\r\033[K", terminal_);
    std::fflush(terminal_);
    drawn_ = false; // drawn again at the next update
}

void Progress::Message(const std::string &line)
{
    Clear();
    std::fwrite(line.data(), 1, line.size(), terminal_);
    std::fputc('\n', terminal_);
}

void Progress::Finish(long done)
{
    if (!shown_)
        return;
    Draw(done);
    std::fputc('\n', terminal_);
}

} // namespace station
