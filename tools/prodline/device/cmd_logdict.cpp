// prodline logdict LIBRARY [--render FILE]: the log dictionary of a built library, and the
// rendering of dictionary-coded log records against it.
#include <CLI/CLI.hpp>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>

#include "frame.h"
#include "logdict.h"
#include "messages.h"
#include "text.h"
#include "values.h"

namespace tool {
namespace {

struct LogDictOptions {
    std::string library;
    std::string records; // the file of records to render; empty: print the dictionary
    bool json = false;
};

int PrintDictionary(const logdict::Dictionary &dict, bool json)
{
    char id[16];
    std::snprintf(id, sizeof id, "0x%08x", dict.dictId);
    text::Values values;
    values.Text("dict_id", id);
    for (const auto &entry : dict.formats)
        values.Text("format." + std::to_string(entry.first), entry.second);
    values.Print(json);
    return kAccepted;
}

// The largest library the tool loads whole.
constexpr off_t kLibraryMax = off_t(512) << 20;

// Renders one record per line and goes on after a bad one: its message goes to stderr, the
// following records are still printed, and the final status stays kRefused even if they all
// render.
int RenderRecords(const logdict::Dictionary &dict, std::istream &records, const std::string &name)
{
    int status = kAccepted;
    for (std::string record; std::getline(records, record);) {
        if (record.empty())
            continue;
        std::string text, error;
        if (logdict::Render(dict, record, &text, &error)) {
            std::fputs(text.c_str(), stdout);
            // A format that ends in a newline keeps just that one, and one that does not gets it
            // here, so records never run together. An empty text prints as a blank line.
            if (text.empty() || text.back() != '\n')
                std::fputc('\n', stdout);
        } else {
            status = Failure("logdict", error);
        }
    }
    // getline stops the loop at the end of the input and on a read error alike; bad() tells the
    // error apart. What was rendered before it has already been printed.
    if (records.bad())
        return Failure("logdict", "cannot read " + name);
    return status;
}

int LogDict(const LogDictOptions &options)
{
    const std::string &library = options.library, &records = options.records;
    if (options.json && !records.empty())
        return UsageError("logdict", "--json prints the dictionary; it does not go with "
                                     "--render, which prints log lines");
    struct stat st;
    if (stat(library.c_str(), &st) != 0)
        return Failure("logdict",
                       "cannot read " + text::Excerpt(library) + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode) || st.st_size > kLibraryMax)
        return Failure("logdict", text::Excerpt(library) + " is not a regular file of at most " +
                                      std::to_string(kLibraryMax >> 20) + " MB");
    std::string error;
    std::optional<logdict::Dictionary> dict = logdict::Load(library, &error);
    if (!dict)
        return Failure("logdict", error);
    if (records.empty())
        return PrintDictionary(*dict, options.json);
    if (records == "-") {
        int status = RenderRecords(*dict, std::cin, "stdin");
        // std::cin reads through stdio, whose read error ends the stream as its end would.
        if (status == kAccepted && std::ferror(stdin))
            return Failure("logdict", "cannot read stdin");
        return status;
    }
    // A pipe is welcome (records may stream in); a directory is no file of records.
    if (stat(records.c_str(), &st) != 0)
        return Failure("logdict",
                       "cannot read " + text::Excerpt(records) + ": " + std::strerror(errno));
    if (S_ISDIR(st.st_mode))
        return Failure("logdict",
                       text::Excerpt(records) + " is a directory, not a file of records");
    std::ifstream in(records);
    if (!in)
        return Failure("logdict", "cannot open " + text::Excerpt(records));
    return RenderRecords(*dict, in, records);
}

} // namespace

void AddLogDict(CLI::App &app, Commands &commands)
{
    auto *cmd = app.add_subcommand(
        "logdict", "Print a built library's log dictionary, or render log records with it");
    auto options = std::make_shared<LogDictOptions>();
    cmd->add_option("LIBRARY", options->library, "The built libprodline.so")->required();
    cmd->add_option(
           "--render", options->records,
           "Render the records of FILE (- for stdin): lines of DICTID<TAB>OFFSET<TAB>VALUES")
        ->type_name("FILE");
    AddJsonFlag(cmd, &options->json, "Print the dictionary as one JSON object (not with --render)");
    cmd->footer("Without --render: dict_id=0x... and one format.OFFSET=TEXT line per format.\n"
                "The sim log service writes such records to $PRODLINE_SIM_LOG_RECORDS.");
    commands.Add(cmd, [options] { return LogDict(*options); });
}
} // namespace tool
