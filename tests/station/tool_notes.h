// The station's notes as the tool tells them ("prodline: CONTEXT: REASON"), so that the
// station's parts are held to the very lines the tool shows.
#ifndef PRODLINE_TESTS_STATION_TOOL_NOTES_H
#define PRODLINE_TESTS_STATION_TOOL_NOTES_H

#include <cstdio>
#include <string>

#include "message_line.h"
#include "station/notes.h"

inline station::Notes ToolNotes(std::FILE *to, const std::string &context)
{
    return {to,
            [context](const std::string &reason) { return text::MessageText(context, reason); }};
}

#endif
