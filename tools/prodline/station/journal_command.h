// What the journal's commands share: the store a command names, and the log's commands.
#ifndef PRODLINE_TOOL_STATION_JOURNAL_COMMAND_H
#define PRODLINE_TOOL_STATION_JOURNAL_COMMAND_H

#include <CLI/CLI.hpp>

#include <memory>
#include <string>

#include "frame.h"
#include "station/journal/store.h"
#include "station/tlog/note.h"

namespace tool::journal {

// The journal's commands speak the station's journal throughout.
using namespace station::journal;

// The store of --journal (given), else of the defaults, with a schema unless the context is
// "journal init"; nullptr after the message, with *status.
std::unique_ptr<Store> OpenForCommand(const std::string &given, const std::string &context,
                                      int *status);

// A verifier key given as its text, or as a file that holds it; false with *why.
bool ReadVerifier(const std::string &given, tlog::VerifierKey *key, std::string *why);

// keygen, checkpoint, prove, check-proof, consistency and cosign.
void AddLogCommands(CLI::App *family, Commands &commands);

} // namespace tool::journal

#endif
