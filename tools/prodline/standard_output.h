// The tool's standard output, checked at exit as GNU tools check theirs: a value that did not
// reach its reader (a full disk, a closed descriptor, a reader gone from the pipe) turns a
// success into exit 1 with "prodline: write error: REASON".
#ifndef PRODLINE_TOOL_STANDARD_OUTPUT_H
#define PRODLINE_TOOL_STANDARD_OUTPUT_H

namespace tool {

// Call first in main(). A standard descriptor (0, 1, 2) that is closed gets /dev/null opened
// the wrong way round in its place, so that no file the tool opens later takes its number and
// receives values, and a write to a closed stdout still fails. Then stdout becomes a line-
// buffered stream over descriptor 1 that keeps the system's reason for its first failed write.
void OpenStandardOutput();

// Call last in main() with the command's exit status: flushes and closes stdout and returns
// the status, or kRefused after "prodline: write error: REASON" when any value was lost.
int CloseStandardOutput(int status);

} // namespace tool

#endif
