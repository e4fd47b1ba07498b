// prodline journal init|show|export|verify|head: the station's record of every proof.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>

#include "args.h"
#include "frame.h"
#include "help_format.h"
#include "messages.h"
#include "station/journal/head_text.h"
#include "station/journal/journal.h"
#include "station/journal/output.h"
#include "station/journal/schema.h"
#include "station/journal/store.h"
#include "station/journal/verify.h"
#include "station/journal_command.h"
#include "text.h"
#include "values.h"

namespace tool::journal {
namespace {

// The options of init and head: the journal, and how to print.
struct StoreOptions {
    std::string journal;
    bool json = false;
};

// The records that show and export print.
struct FilterOptions {
    std::string hun, since, until, batch, station;
};

// Shared by show and export: show sets json and leaves format at its default, export sets format
// and leaves json false.
struct PrintOptions {
    std::string journal;
    FilterOptions filter;
    std::string format = "jsonl";
    bool json = false;
};

struct VerifyOptions {
    std::string journal;
    // Heads given one by one and those read from headsFile end up in a single list, so both
    // sources may be used together.
    std::vector<std::string> heads;
    std::string headsFile, vkey;
    bool json = false;
};

} // namespace

// Opens the journal for a command, or returns nullptr with the message printed and the exit status
// in *status. On success *status is left alone, which is why callers set it to kAccepted first.
// The context is more than a message prefix: the exact text "journal init" also decides whether
// OpenStore is asked to create and whether a missing schema is accepted.
std::unique_ptr<Store> OpenForCommand(const std::string &given, const std::string &context,
                                      int *status)
{
    std::string spec = ChosenJournalSpec(given);
    if (spec.empty()) {
        *status = UsageError(context, "no journal: give --journal SPEC or set PRODLINE_JOURNAL "
                                      "(neither XDG_STATE_HOME nor HOME gives a default)");
        return nullptr;
    }
    std::string error;
    std::unique_ptr<Store> store = OpenStore(spec, context == "journal init", &error);
    if (!store) {
        *status = Failure(context, error);
        return nullptr;
    }
    // A command that reads needs the schema; only init creates it.
    int version = 0;
    if (!store->SchemaVersion(&version, &error)) {
        *status = Failure(context, error);
        return nullptr;
    }
    // Version 0 stands for a journal without a schema. Init goes on with it, since its Migrate
    // call comes next; any other command would read tables that are not there.
    if (version == 0 && context != "journal init") {
        *status = Failure(context, "the journal holds no schema; run 'prodline journal init' "
                                   "first");
        return nullptr;
    }
    return store;
}

namespace {

// The filters of show and export; false after a usage message.
bool ParseFilter(const std::string &context, const FilterOptions &o, Filter *filter)
{
    // An option left empty does not touch its field of the filter, so it restricts nothing.
    if (!o.hun.empty()) {
        std::vector<uint8_t> hun;
        if (!ParseHex(context, "--hun", o.hun, &hun))
            return false;
        filter->hun = hun;
    }
    // Pairs each option's text with the field it fills, so both times share one parse and one
    // message. The local name text does not hide the namespace in text::Excerpt, because a name
    // before :: is looked up among namespaces and types only.
    for (auto [text, field, name] : {std::tuple{&o.since, &filter->sinceMs, "--since"},
                                     std::tuple{&o.until, &filter->untilMs, "--until"}}) {
        if (text->empty())
            continue;
        // Parsed into a local first, so the filter's field is set only from a time that was read
        // in full.
        int64_t ms = 0;
        if (!ParseUtcMs(*text, &ms)) {
            UsageError(context, std::string(name) + " " + text::Excerpt(*text) +
                                    " is not a UTC time YYYY-MM-DD[THH:MM:SS[.mmm][Z]]");
            return false;
        }
        *field = ms;
    }
    if (!o.batch.empty())
        filter->batchId = o.batch;
    if (!o.station.empty())
        filter->node = o.station;
    return true;
}

// Brings the schema up to date, whether the journal was just created or already held an older one,
// and then prints the version this tool works with.
int Init(const StoreOptions &options)
{
    int status = kAccepted;
    std::unique_ptr<Store> store = OpenForCommand(options.journal, "journal init", &status);
    std::string error;
    if (!store)
        return status;
    if (!store->Migrate(&error))
        return Failure("journal init", error);
    text::Values().Number("schema_version", kSchemaVersion).Print(options.json);
    return kAccepted;
}

// Serves both show and export; exporting chooses between them. The filter and the format are
// checked before the journal is opened, so a usage error neither touches the store nor prints a
// partial output.
int Print(const std::string &context, bool exporting, const PrintOptions &options)
{
    Filter filter;
    if (!ParseFilter(context, options.filter, &filter))
        return kUsage;
    if (exporting && options.format != "jsonl" && options.format != "csv")
        return UsageError(context, "--format must be jsonl or csv");
    int status = kAccepted;
    std::unique_ptr<Store> store = OpenForCommand(options.journal, context, &status);
    if (!store)
        return status;
    const bool csv = exporting && options.format == "csv";
    // The header goes out before the scan, so an export that matches no record still gives a valid
    // CSV with its header row.
    if (csv)
        std::fputs(CsvHeader().c_str(), stdout);
    std::string error;
    // The checkpoints in the records' snapshot: each one's tree is among the records shown.
    std::vector<StoredCheckpoint> checkpoints;
    // Tells a failed write to stdout from a failed read of the store. Both end the scan early, but
    // the store has no reason to report for the first, so lost is tested before ok.
    bool lost = false;
    // Records and checkpoints are read inside one snapshot. Read separately, a checkpoint stored
    // between the two reads could cover records that the output lacks. Only the node narrows the
    // checkpoints: a filter by device, time or batch leaves them all in, since a checkpoint speaks
    // for a whole tree and not for single records.
    bool ok = store->Snapshot(
        [&](std::string *why) {
            return store->Scan(
                       filter,
                       [&](const Record &r) {
                           // With --json, show uses the same RecordJson as a jsonl export, which
                           // keeps the two outputs alike; without it, show prints words.
                           std::string text = csv                         ? RecordCsv(r)
                                              : exporting || options.json ? RecordJson(r)
                                                                          : RecordLine(r);
                           lost = std::fputs(text.c_str(), stdout) < 0;
                           return !lost;
                       },
                       why) &&
                   (!exporting || store->Checkpoints(filter.node, &checkpoints, why));
        },
        &error);
    // A lost output is told at exit, as every command's is: "prodline: write error: REASON".
    if (lost)
        return kRefused;
    if (!ok)
        return Failure(context, error);
    // The second CSV header appears only when there is a checkpoint to follow it; otherwise the
    // output ends with the last record.
    std::string out = csv && !checkpoints.empty() ? CheckpointCsvHeader() : "";
    for (const StoredCheckpoint &c : checkpoints)
        out += csv ? CheckpointCsv(c) : CheckpointJson(c);
    // Small outputs may still sit in the stream's buffer, where fputs reports success; the flush
    // makes a full disk or a closed pipe show here and turn into the refusing status.
    if (std::fputs(out.c_str(), stdout) < 0 || std::fflush(stdout) != 0)
        return kRefused; // told at exit, as above
    return kAccepted;
}

// The saved heads of --head and --heads FILE; false after a message with *status.
bool SavedHeads(const VerifyOptions &options, std::vector<Head> *heads, int *status)
{
    // Heads from --head come first, then those of the file, all appended to *heads. A malformed
    // --head is a usage error, while a malformed file is a failure naming its line. *status is
    // written only when false is returned.
    const std::string context = "journal verify";
    for (const std::string &text : options.heads) {
        Head head;
        // The same ParseHead reads the colon form of --head and the node=... form of the file, so
        // what 'journal head' prints can be saved and handed back unchanged.
        if (!ParseHead(text, &head)) {
            *status =
                UsageError(context, "--head " + text::Excerpt(text) + " is not NODE:SEQ:HASH");
            return false;
        }
        heads->push_back(head);
    }
    if (options.headsFile.empty())
        return true;
    std::ifstream in(options.headsFile);
    if (!in) {
        *status = Failure(context, "cannot read " + text::Excerpt(options.headsFile));
        return false;
    }
    size_t number = 0;
    for (std::string line; std::getline(in, line);) {
        // Blank lines and # lines count too, so the number in the message matches the line an
        // editor shows.
        ++number;
        if (line.empty() || line[0] == '#')
            continue;
        Head head;
        if (!ParseHead(line, &head)) {
            *status = Failure(context, text::Excerpt(options.headsFile) + ": line " +
                                           std::to_string(number) +
                                           " is not node=NODE seq=SEQ hash=HASH");
            return false;
        }
        heads->push_back(head);
    }
    // getline stops the loop at the end of the file and on a read error alike. Without this test a
    // file read halfway would pass as complete, and the heads after the error would go unchecked
    // without a word.
    if (in.bad()) {
        *status = Failure(context, "cannot read " + text::Excerpt(options.headsFile));
        return false;
    }
    return true;
}

// A node's verdict: one line of words, or with --json one object with the same members;
// signatures=unchecked unless its checkpoints' signatures were held to the log's key.
void Report(const NodeVerdict &v, bool signaturesChecked, bool json)
{
    // A broken chain shows seq, verdict and detail in place of the record count and head: the end
    // of a chain that failed its check must not look like a head worth saving.
    text::Values values;
    values.Text("node", v.node);
    if (v.finding) {
        const Finding &f = *v.finding;
        values.Number("seq", static_cast<long long>(f.seq))
            .Text("verdict", BreachName(f.breach))
            .Text("detail", f.detail);
    } else {
        values.Number("records", static_cast<long long>(v.records))
            .Text("head", HashHex(v.head))
            .Text("verdict", "intact");
    }
    values.Text("signatures", signaturesChecked ? "checked" : "unchecked");
    std::fputs((json ? values.Json() : values.Line()).c_str(), stdout);
}

// Reads the saved heads and the key before opening the journal, so a mistake in the arguments is
// reported without touching the store.
int Verify(const VerifyOptions &options)
{
    const std::string context = "journal verify";
    std::vector<Head> saved;
    int status = kAccepted;
    if (!SavedHeads(options, &saved, &status))
        return status;
    tlog::VerifierKey vkey;
    std::string error;
    // Decides two things together: whether VerifyJournal gets a key at all, and whether the report
    // says checked or unchecked.
    const bool checked = !options.vkey.empty();
    if (checked && !ReadVerifier(options.vkey, &vkey, &error))
        return UsageError(context, "--vkey: " + error);
    std::unique_ptr<Store> store = OpenForCommand(options.journal, context, &status);
    if (!store)
        return status;
    std::vector<NodeVerdict> verdicts;
    // False means that the check could not be carried out. A broken chain is no such failure: it
    // comes back as a finding in its node's verdict.
    if (!VerifyJournal(*store, saved, &verdicts, &error, checked ? &vkey : nullptr))
        return Failure(context, error);
    size_t broken = 0;
    // Every verdict is printed before the exit status is settled, so one broken chain does not
    // hide the state of the others. With three nodes and one finding, three lines are followed by
    // "1 of 3 chains broken".
    for (const NodeVerdict &v : verdicts) {
        Report(v, checked, options.json);
        broken += v.finding ? 1 : 0;
    }
    if (broken != 0)
        return Failure(context, std::to_string(broken) + " of " + std::to_string(verdicts.size()) +
                                    " chains broken");
    return kAccepted;
}

// The heads as the verified chains end, so that no head of a broken chain is kept as good.
int PrintHeads(const StoreOptions &options)
{
    const std::string context = "journal head";
    int status = kAccepted;
    std::unique_ptr<Store> store = OpenForCommand(options.journal, context, &status);
    if (!store)
        return status;
    std::vector<NodeVerdict> verdicts;
    std::string error;
    // Passes no saved heads and no key, so the chains are checked against the journal's own
    // contents alone. A journal cut short cleanly can still pass here, which is why the printed
    // heads have to be kept elsewhere and given to verify.
    if (!VerifyJournal(*store, {}, &verdicts, &error))
        return Failure(context, error);
    // A loop of its own, finished before anything is printed: one broken chain refuses the whole
    // output, so a file saved from it never holds heads of some nodes while another's is missing
    // unnoticed.
    for (const NodeVerdict &v : verdicts) {
        if (v.finding)
            return Failure(context, "node " + v.node + ": seq " + std::to_string(v.finding->seq) +
                                        " " + BreachName(v.finding->breach) + ": " +
                                        v.finding->detail + "; run 'prodline journal verify'");
    }
    // Sequence numbers start at 1 and have no gaps in an intact chain, so the record count is also
    // the last sequence number: 12 records end at seq 12.
    for (const NodeVerdict &v : verdicts) {
        text::Values values;
        values.Text("node", v.node)
            .Number("seq", static_cast<long long>(v.records))
            .Text("hash", HashHex(v.head));
        std::fputs((options.json ? values.Json() : values.Line()).c_str(), stdout);
    }
    return kAccepted;
}

// Binds the option to the caller's string, which stays empty when the option is absent;
// OpenForCommand then looks for the default.
void AddJournalOption(CLI::App *cmd, std::string *journal)
{
    cmd->add_option("--journal", *journal,
                    "sqlite:PATH or postgresql://... (default: $PRODLINE_JOURNAL, else "
                    "sqlite:$XDG_STATE_HOME/prodline/journal.sqlite)")
        ->type_name("SPEC");
}

// Stores the raw texts; they are checked later by ParseFilter, which can name the command in its
// message.
void AddFilters(CLI::App *cmd, FilterOptions *filter)
{
    cmd->add_option("--hun", filter->hun, "Only this device number (hex)");
    cmd->add_option("--since", filter->since,
                    "Only from this UTC time (YYYY-MM-DD[THH:MM:SS[.mmm]])");
    cmd->add_option("--until", filter->until, "Only up to this UTC time, inclusive");
    cmd->add_option("--batch", filter->batch, "Only this batch id");
    cmd->add_option("--station", filter->station, "Only this station node");
}

} // namespace
} // namespace tool::journal

namespace tool {

void AddJournal(CLI::App &app, Commands &commands)
{
    auto *family = app.add_subcommand(
        "journal", "The station's journal: one chained record for every proof signed or refused");
    // Exactly one subcommand must follow, so a bare "prodline journal" is an error and not a
    // silent success.
    family->require_subcommand(1);
    family->footer("SPEC is sqlite:PATH (the file is created 0600 in a directory of this user)\n"
                   "or a PostgreSQL URI, whose password comes from PGPASSFILE or a service\n"
                   "file, never from the URI.");

    auto *init = family->add_subcommand("init", "Create the journal's schema, or migrate it");
    // The options live on the heap because CLI11 writes to them while parsing, after this function
    // has returned. The handler's copy of the pointer keeps them alive until it runs, and the
    // other commands here do the same.
    auto initOptions = std::make_shared<journal::StoreOptions>();
    journal::AddJournalOption(init, &initOptions->journal);
    AddJsonFlag(init, &initOptions->json);
    init->footer("Prints schema_version=N.");
    commands.Add(init, [initOptions] { return journal::Init(*initOptions); });

    auto *show = family->add_subcommand("show", "Print the records, one line each");
    auto showOptions = std::make_shared<journal::PrintOptions>();
    journal::AddJournalOption(show, &showOptions->journal);
    journal::AddFilters(show, &showOptions->filter);
    AddJsonFlag(show, &showOptions->json,
                "Print JSON lines, as 'journal export --format jsonl' does");
    show->footer("Each record as one line of KEY=VALUE words: node, seq, time, outcome, hun,\n"
                 "decode, profile, word, key_fingerprint, key_ref, proof_sha256, proof,\n"
                 "batch_id, line, tool_version, prev_hash, hash, reason, client.");
    commands.Add(show,
                 [showOptions] { return journal::Print("journal show", false, *showOptions); });

    auto *exporter = family->add_subcommand("export", "Print the records as JSON lines or CSV");
    auto exportOptions = std::make_shared<journal::PrintOptions>();
    journal::AddJournalOption(exporter, &exportOptions->journal);
    journal::AddFilters(exporter, &exportOptions->filter);
    exporter->add_option("--format", exportOptions->format, "jsonl (default) or csv");
    exporter->footer("jsonl: one JSON object per record, with the members that 'journal show'\n"
                     "names, then one per stored checkpoint of the node (every node without\n"
                     "--station): node, size and checkpoint, the signed note verbatim; csv: a\n"
                     "header row, then one row per record, then an empty row, the header\n"
                     "node,size,checkpoint and one row per checkpoint (CRLF line ends).\n" +
                     ValueList("--format", {"jsonl", "csv"}));
    commands.Add(exporter, [exportOptions] {
        return journal::Print("journal export", true, *exportOptions);
    });

    auto *verify = family->add_subcommand(
        "verify", "Check every node's chain: name the first record altered, removed, inserted "
                  "or reordered");
    auto verifyOptions = std::make_shared<journal::VerifyOptions>();
    journal::AddJournalOption(verify, &verifyOptions->journal);
    // The target is a vector, so --head can be given for several nodes.
    verify
        ->add_option("--head", verifyOptions->heads,
                     "A head kept elsewhere, NODE:SEQ:HASH: detects a chain cut short")
        ->type_name("NODE:SEQ:HASH");
    verify
        ->add_option("--heads", verifyOptions->headsFile,
                     "A file of heads kept elsewhere, as 'prodline journal head' prints them")
        ->type_name("FILE");
    verify
        ->add_option("--vkey", verifyOptions->vkey,
                     "The log's verifier key (text or file): check each checkpoint's signature")
        ->type_name("VKEY");
    AddJsonFlag(verify, &verifyOptions->json, "Print one JSON object per node");
    verify->footer(
        "One line per node: node=NODE records=N head=HASH verdict=intact, or\n"
        "node=NODE seq=N verdict=BREACH detail=TEXT for its first breach (altered,\n"
        "removed, inserted, reordered, truncated, rewritten, forged), then\n"
        "signatures=checked with --vkey, else signatures=unchecked: a stored checkpoint\n"
        "is then held to the records' tree but its signature is not checked. Exit\n"
        "status 1 on any breach.");
    commands.Add(verify, [verifyOptions] { return journal::Verify(*verifyOptions); });

    auto *head = family->add_subcommand("head", "Print each node's last sequence number and hash");
    auto headOptions = std::make_shared<journal::StoreOptions>();
    journal::AddJournalOption(head, &headOptions->journal);
    AddJsonFlag(head, &headOptions->json, "Print one JSON object per node");
    head->footer("One line per node: node=NODE seq=N hash=HASH, each chain verified first (a\n"
                 "broken one is refused, exit 1). Keep these lines elsewhere: 'journal verify\n"
                 "--heads FILE' then detects a journal cut short.");
    commands.Add(head, [headOptions] { return journal::PrintHeads(*headOptions); });
    // Hangs the transparency log's commands under the same "journal" family, so they fall under
    // its one-subcommand rule as well.
    journal::AddLogCommands(family, commands);
}

} // namespace tool
