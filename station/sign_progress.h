// The batch's progress line on a terminal: done, total, rate and time left, rewritten in place
// a few times a second. Lines of other messages are written through it, so that they never
// land in the middle of the progress line.
#ifndef PRODLINE_STATION_SIGN_PROGRESS_H
#define PRODLINE_STATION_SIGN_PROGRESS_H

#include <chrono>
#include <cstdio>
#include <string>

namespace station {

class Progress {
public:
    // shown: whether to draw at all (a terminal); total: the device lines, or -1 if unknown.
    Progress(std::FILE *terminal, bool shown, long total);
    // Draws the line for done lines when it has not been drawn for a while.
    void Update(long done);
    // Writes a message line, with the progress line cleared for it first.
    void Message(const std::string &line);
    // Clears the progress line, so that other output to the same terminal starts on a clean
    // line; the next update draws it again.
    void Clear();
    // Leaves the last state drawn, with its line ended.
    void Finish(long done);

    // The text of the progress line, e.g. "signed 120 of 5000, 950/s, 5 s left".
    static std::string Text(long done, long total, double seconds);

private:
    void Draw(long done);

    std::FILE *terminal_;
    bool shown_;
    bool drawn_ = false;
    long total_;
    std::chrono::steady_clock::time_point start_, lastDraw_;
};

} // namespace station

#endif
