// prodline sign pss | pkcs: the station side. Makes the proof that a device accepts with a
// factory command: a signed TLV blob (pss, for ^MMIAUTOV1) or an RSA block (pkcs, for
// ^MMIAUTORUN and ^UTAPKAUTORUN), both over the 9-byte plaintext of the decode bytes, the
// device unique number and zeros; for one device, or for a batch of them. Every value is
// checked against what the proof and the device take before anything is signed.
#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "args.h"
#include "frame.h"
#include "help_format.h"
#include "message_line.h"
#include "messages.h"
#include "proof_profile.h"
#include "station/sign_batch.h"
#include "station/sign_batch_input.h"
#include "station/keys/sign_key.h"
#include "station/sign_proof.h"
#include "station/sign_request.h"
#include "station/batch_check.h"
#include "station/batch_lines.h"
#include "station/journal/journal.h"
#include "station/journal/log_key.h"
#include "station/keys/key_fingerprint.h"
#include "station/proof_check.h"
#include "station/sign_record.h"
#include "station_defaults.h"
#include "text.h"
#include "values.h"

namespace tool {
namespace {

using station::BatchOptions;
using station::BatchScan;
using station::BatchStreams;
using station::Bytes;
using station::CheckBatch;
using station::CheckCommandWord;
using station::DeviceLine;
using station::Fault;
using station::Fingerprint;
using station::IsPkcs11Uri;
using station::KeyOptions;
using station::KeyReference;
using station::KeySource;
using station::kMaxBatchThreads;
using station::MakePlaintext;
using station::MakeProof;
using station::Notes;
using station::OneLine;
using station::OpenKey;
using station::Problem;
using station::ProofCheck;
using station::RecordContext;
using station::ScanBatchFile;
using station::Scheme;
using station::SignBatch;
using station::Signer;

// The command line as given: a text that is there but empty is told apart from one left out.
struct SignOptions {
    Scheme scheme = Scheme::kPss;
    std::optional<std::string> decode, hun, word, batch, key, module, pinFile, jobs;
    std::optional<std::string> verifyWith, journal, station, logKey;
    bool json = false;
    bool allowWeakKey = false;
    bool check = false, resume = false, again = false;
};

// The subcommand's name, which starts the messages of both usage errors and failures.
const char *Context(const SignOptions &opts)
{
    return opts.scheme == Scheme::kPss ? "sign pss" : "sign pkcs";
}

// What the station tells as it works, on stderr as the tool's messages.
Notes ToolNotes(const std::string &context)
{
    return {stderr,
            [context](const std::string &reason) { return text::MessageText(context, reason); }};
}

// The usage checks of the options that do not depend on the mode.
int CheckCommonOptions(const SignOptions &opts)
{
    const char *context = Context(opts);
    if ((!opts.key || !IsPkcs11Uri(*opts.key)) && (opts.module || opts.pinFile))
        return UsageError(context, "--pkcs11-module and --pin-file are for a key in a token "
                                   "(--key pkcs11:...)");
    if (opts.word) {
        std::string problem = CheckCommandWord(*opts.word);
        if (!problem.empty())
            return UsageError(context,
                              "--word " + text::Excerpt(text::Escaped(*opts.word)) + " " + problem);
    }
    return kAccepted;
}

// The one device that the command line names: its decode bytes, number and plaintext.
int SingleDevice(const SignOptions &opts, DeviceLine *device)
{
    const char *context = Context(opts);
    if (!opts.decode)
        return UsageError(context, "give DECODE_HEX, or --batch FILE");
    if (opts.jobs)
        return UsageError(context, "-j is for --batch");
    if (opts.check || opts.resume || opts.again)
        return UsageError(context, std::string(opts.check    ? "--check"
                                               : opts.resume ? "--resume"
                                                             : "--again") +
                                       " is for --batch");
    Bytes &decode = device->decode, &hun = device->hun;
    std::string problem = text::HexProblem(*opts.decode, &decode);
    if (!problem.empty())
        return UsageError(context, "DECODE_HEX " + text::Excerpt(text::Escaped(*opts.decode)) +
                                       " " + problem);
    if (opts.hun) {
        problem = text::HexProblem(*opts.hun, &hun);
        if (!problem.empty())
            return UsageError(context,
                              "--hun " + text::Excerpt(text::Escaped(*opts.hun)) + " " + problem);
    } else if (int status = DefaultDeviceNumber(&hun, &problem); status != kAccepted) {
        return status == kUsage ? UsageError(context, problem) : Failure(context, problem);
    }
    problem = MakePlaintext(decode, hun, &device->plaintext, "DECODE_HEX",
                            opts.hun ? "--hun" : "the device unique number");
    return problem.empty() ? kAccepted : UsageError(context, problem);
}

// The batch's own options; *threads is -j's value, 1 when it is not given.
int CheckBatchOptions(const SignOptions &opts, unsigned *threads)
{
    const char *context = Context(opts);
    if (opts.decode)
        return UsageError(context, "DECODE_HEX and --batch exclude each other: a batch gives "
                                   "each device's decode bytes on its line");
    if (opts.hun)
        return UsageError(context, "--hun and --batch exclude each other: a batch gives each "
                                   "device's unique number on its line");
    uint64_t jobs = 1;
    if (opts.jobs && !ParseNumberIn(context, "-j", *opts.jobs, 1, kMaxBatchThreads, &jobs))
        return kUsage;
    *threads = unsigned(jobs);
    if (opts.check && (opts.resume || opts.again))
        return UsageError(context, std::string("--check signs nothing, so there is nothing to ") +
                                       (opts.resume ? "--resume" : "sign --again"));
    if (opts.resume && opts.again)
        return UsageError(context,
                          "--resume and --again exclude each other: --resume writes the "
                          "signed lines' proofs from the journal, --again signs them anew");
    return kAccepted;
}

// The key and the command word: as given, or the defaults.
int ResolveKey(const SignOptions &opts, KeyOptions *key, std::string *word)
{
    std::string problem;
    int status = kAccepted;
    if (opts.key)
        key->key = *opts.key;
    else
        status = DefaultStationKey(&key->key, &key->pem, &problem);
    // The default word is looked up only for pss and only while the key is settled, so a problem
    // with the key is not overwritten. For pkcs word stays empty.
    if (opts.word)
        *word = *opts.word;
    else if (status == kAccepted && opts.scheme == Scheme::kPss)
        status = DefaultCommandWord(word, &problem);
    if (status != kAccepted)
        return status == kUsage ? UsageError(Context(opts), problem)
                                : Failure(Context(opts), problem);
    // An empty string means "not given" from here on. That is unambiguous because
    // CheckCommonOptions has already refused these options when given empty.
    key->module = opts.module.value_or("");
    key->pinFile = opts.pinFile.value_or("");
    key->allowWeakKey = opts.allowWeakKey;
    key->scheme = opts.scheme;
    return kAccepted;
}

std::unique_ptr<KeySource> OpenStationKey(const SignOptions &opts, const KeyOptions &keyOpts,
                                          int *status)
{
    Problem problem;
    std::unique_ptr<KeySource> key = OpenKey(keyOpts, &problem);
    if (!key)
        *status = problem.fault == Fault::kRequest ? UsageError(Context(opts), problem.reason)
                                                   : Failure(Context(opts), problem.reason);
    return key;
}

// What a sign run needs beside the key: the device key that checks each proof, the journal
// that records it, and how records name the run.
struct Run {
    std::unique_ptr<ProofCheck> check;
    std::unique_ptr<station::journal::Journal> journal;
    RecordContext record;
};

int OpenRun(const SignOptions &opts, const KeySource &key, const std::string &keyText,
            const std::string &word, Run *run)
{
    const char *context = Context(opts);
    std::string problem;
    if (opts.verifyWith) {
        run->check = ProofCheck::Load(*opts.verifyWith, &problem);
        if (!run->check)
            return Failure(context, problem);
    }
    run->record.keyFingerprint = Fingerprint(key.PublicKeyInfo());
    if (run->record.keyFingerprint.empty())
        return Failure(context, "cannot hash the key's public part");
    std::string spec = station::journal::ChosenJournalSpec(opts.journal.value_or(""));
    std::string station = opts.station ? *opts.station : station::journal::DefaultStation();
    // The log key: each committed run of records is signed as a checkpoint with them.
    const char *envKey = std::getenv("PRODLINE_LOG_KEY");
    std::string logKeyText = opts.logKey ? *opts.logKey : envKey != nullptr ? envKey : "";
    std::shared_ptr<const station::LogSigner> logKey;
    if (!logKeyText.empty()) {
        Problem keyProblem;
        logKey = station::journal::OpenLogKey(logKeyText, &keyProblem);
        if (!logKey)
            return keyProblem.fault == Fault::kRequest
                       ? UsageError(context, "--log-key: " + keyProblem.reason)
                       : Failure(context, "--log-key: " + keyProblem.reason);
    }
    run->journal = station::journal::OpenJournal(spec, station, &problem, logKey);
    if (!run->journal)
        return Failure(
            context, "journal " + text::Excerpt(text::Escaped(station::journal::ShownSpec(spec))) +
                         ": " + OneLine(problem));
    run->record.profile = opts.scheme == Scheme::kPss ? "pss" : "pkcs";
    run->record.word = opts.scheme == Scheme::kPss ? word : "";
    run->record.keyRef = KeyReference(keyText);
    return kAccepted;
}

int PrintProof(const SignOptions &opts, const Bytes &proof, const std::string &fingerprint)
{
    text::Values values;
    values.Text("proof", text::ToHex(proof.data(), proof.size()));
    if (opts.json)
        values.Text("fingerprint", fingerprint);
    int written = std::fputs((opts.json ? values.Json() : values.Lines()).c_str(), stdout);
    // A proof that did not reach stdout is told once, as every command's lost output is, by
    // the check of stdout at exit.
    return written < 0 || std::fflush(stdout) != 0 ? kRefused : kAccepted;
}

int SignOne(const SignOptions &opts, KeySource &key, const std::string &word, DeviceLine device,
            Run &run)
{
    const Bytes &plaintext = device.plaintext;
    std::string problem;
    std::unique_ptr<Signer> signer = key.NewSigner(&problem);
    Bytes proof;
    if (!signer)
        return Failure(Context(opts), problem);
    problem = MakeProof(*signer, opts.scheme, word, plaintext, &proof);
    if (!problem.empty() && signer->Lost())
        return Failure(Context(opts), problem);
    if (problem.empty() && run.check)
        problem = run.check->Check(opts.scheme, word, plaintext, proof);
    device.problem = problem;
    std::string why;
    if (!run.journal->Append({station::Record(run.record, device, proof)}, &why))
        return Failure(Context(opts),
                       "the journal failed: " + OneLine(why) + "; no proof without its record");
    if (!device.problem.empty())
        return Failure(Context(opts), device.problem);
    return PrintProof(opts, proof, run.record.keyFingerprint);
}

// The batch input's descriptor: the file, or standard input for "-". -1 with *problem set.
int OpenBatchInput(const std::string &path, std::string *problem)
{
    if (path == "-")
        return STDIN_FILENO;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        *problem = "--batch " + text::Excerpt(path) + ": " + std::strerror(errno);
    return fd;
}

bool IsRegularFile(int fd)
{
    // Asks the open descriptor, not a path, so standard input redirected from a file counts as
    // regular. A descriptor of -1 makes fstat fail and gives false.
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Whether the proofs on stdout go to the terminal that shows the progress line on stderr.
bool SharesTerminal()
{
    struct stat out, err;
    // Both must be terminals before st_rdev is compared, since that field identifies the device
    // only for device files. Equal numbers mean the same terminal.
    return isatty(STDOUT_FILENO) == 1 && isatty(STDERR_FILENO) == 1 &&
           fstat(STDOUT_FILENO, &out) == 0 && fstat(STDERR_FILENO, &err) == 0 &&
           out.st_rdev == err.st_rdev;
}

// A batch id for an input that cannot be read twice: it is never the same twice either.
std::string UniqueInputId()
{
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return "";
    return text::ToHex(bytes, sizeof bytes);
}

int SignMany(const SignOptions &opts, unsigned threads, KeySource &key, int in, Run &run)
{
    const char *context = Context(opts);
    BatchOptions batch;
    batch.scheme = opts.scheme;
    batch.word = run.record.word;
    batch.threads = threads;
    batch.json = opts.json;
    batch.progress = isatty(STDERR_FILENO) == 1;
    batch.outIsTerminal = SharesTerminal();
    batch.check = run.check.get();
    BatchScan scan;
    if (IsRegularFile(in)) {
        if (int error = ScanBatchFile(in, &scan); error != 0)
            return Failure(context,
                           "--batch " + text::Excerpt(*opts.batch) + ": " + std::strerror(error));
        batch.total = scan.devices;
    } else {
        scan.sha256 = UniqueInputId();
    }
    if (scan.sha256.empty())
        return Failure(context, "cannot hash the batch");
    run.record.batchId = station::journal::BatchId(scan.sha256, run.record.keyFingerprint,
                                                   run.record.profile, run.record.word);
    if (run.record.batchId.empty())
        return Failure(context, "cannot hash the batch");
    std::map<uint64_t, Bytes> resumed;
    if (!opts.resume && !opts.again) {
        // A batch signed again without asking would put a second proof of each device out
        // and in the journal, unnoticed.
        size_t held = 0;
        std::string why;
        if (!run.journal->HeldAsSigned(run.record.batchId, &held, &why))
            return Failure(context, "cannot read the journal: " + OneLine(why));
        if (held != 0)
            return Failure(context, "the journal holds " + std::to_string(held) +
                                        " lines of batch " + run.record.batchId +
                                        " as signed: --resume writes their proofs from the "
                                        "journal and signs the rest; --again signs every line "
                                        "anew, recorded as signed again");
    }
    run.record.again = opts.again;
    if (opts.resume) {
        std::string why;
        if (!run.journal->SignedLines(run.record.batchId, &resumed, &why))
            return Failure(context, "cannot resume from the journal: " + OneLine(why));
        batch.resumed = &resumed;
    }
    batch.record = run.record;
    text::WriteMessage(stderr, context,
                       "batch " + run.record.batchId + ", key fingerprint " +
                           run.record.keyFingerprint);
    if (opts.resume)
        text::WriteMessage(
            stderr, context,
            "resuming: " + std::to_string(resumed.size()) +
                " device lines signed already, their proofs written from the journal");
    BatchStreams io;
    io.in = in;
    io.notes = ToolNotes(context);
    io.journal = run.journal.get();
    return SignBatch(key, batch, io) ? kAccepted : kRefused;
}

// --check: the batch read and judged, with no key, journal or signature.
int CheckOnly(const SignOptions &opts)
{
    std::string problem;
    int in = OpenBatchInput(*opts.batch, &problem);
    if (in < 0)
        return Failure(Context(opts), problem);
    int status =
        CheckBatch(opts.json, in, STDOUT_FILENO, ToolNotes(Context(opts))) ? kAccepted : kRefused;
    if (in != STDIN_FILENO)
        close(in);
    return status;
}

// Runs a sign command from its options to its exit status. Usage checks come first, then the
// defaults, the batch input, the key and the journal, so a mistyped option is reported before a
// token or database is touched.
int Sign(const SignOptions &opts)
{
    int status = CheckCommonOptions(opts);
    DeviceLine device;
    unsigned threads = 1;
    // The mode follows from --batch alone. Each branch refuses the options of the other, so the
    // code below need not look for mixtures.
    if (status == kAccepted)
        status = opts.batch ? CheckBatchOptions(opts, &threads) : SingleDevice(opts, &device);
    // Leaves before ResolveKey, so a batch can be checked on a machine that has no station key.
    if (status == kAccepted && opts.check)
        return CheckOnly(opts);
    KeyOptions keyOpts;
    std::string word;
    if (status == kAccepted)
        status = ResolveKey(opts, &keyOpts, &word);
    if (status != kAccepted)
        return status;
    std::string problem;
    int in = -1;
    // Opened before the key, so a wrong file name is reported without a token being opened first.
    if (opts.batch && (in = OpenBatchInput(*opts.batch, &problem)) < 0)
        return Failure(Context(opts), problem);
    // Resuming depends on the file's hash giving the same batch id as before, which a pipe with
    // its random id cannot do. "--batch -" is accepted when standard input is redirected from a
    // regular file.
    if (opts.resume && !IsRegularFile(in)) {
        // Greater than STDIN_FILENO leaves out both standard input and the -1 that stands for no
        // input.
        if (in > STDIN_FILENO)
            close(in);
        return UsageError(Context(opts), "--resume needs the batch as a file: an input that is "
                                         "not a file cannot be read again alike");
    }
    // On failure key is null and status already holds the exit code, so both steps below are
    // skipped and the input is still closed.
    std::unique_ptr<KeySource> key = OpenStationKey(opts, keyOpts, &status);
    // Declared after key and so destroyed before it: the journal and the check are gone by the
    // time the key source goes.
    Run run;
    if (key)
        status = OpenRun(opts, *key, keyOpts.key, word, &run);
    if (key && status == kAccepted)
        status = opts.batch ? SignMany(opts, threads, *key, in, run)
                            : SignOne(opts, *key, word, std::move(device), run);
    if (in > STDIN_FILENO)
        close(in);
    return status;
}

constexpr const char *kKeyHelp =
    "--key is a PEM file or a PKCS#11 URI, e.g.\n"
    "pkcs11:token=station;object=cmd-key?module-path=/usr/lib/softhsm/libsofthsm2.so\n"
    "The PIN comes from --pin-file, the URI's pin-source=file:PATH, or\n"
    "PRODLINE_PKCS11_PIN; never from the command line. Keys are RSA of 2048 bits or\n"
    "more (--allow-weak-key for less).\n";

constexpr const char *kBatchHelp =
    "--batch FILE (or - for standard input): one device a line, HUN_HEX DECODE_HEX\n"
    "separated by blanks; '#' starts a comment, blank lines are skipped. Prints one\n"
    "line per device in input order, each as soon as it and the lines before it are\n"
    "signed: line=N hun=HEX decode=HEX proof=HEX, or JSON with --json (with the key's\n"
    "fingerprint; a refused line as {\"line\":N,...,\"reason\":TEXT}). A bad line is\n"
    "reported on stderr with its number and the rest are signed; exit 1 if any\n"
    "failed. A failed write, a failed journal or a token that is gone stops the batch\n"
    "at once (exit 1), saying what was written and what not. --check reads and judges\n"
    "the batch only: good=N and bad=N, each bad line on stderr.\n"
    "\n"
    "Every proof and every refused line is recorded in the journal before it is\n"
    "written: --journal sqlite:PATH or postgresql://..., else PRODLINE_JOURNAL, else\n"
    "the station's default; --station names this station's node (default: the host\n"
    "name). --resume writes, in their place, the proofs the journal holds for the\n"
    "lines of the batch file signed with this key, profile and command word, and\n"
    "signs only the rest: the output is the whole batch's. A batch the journal holds\n"
    "as signed is refused without --resume, or --again (every line signed anew and\n"
    "recorded as signed again). --verify-with checks\n"
    "each proof with the device's public key, as the device does, before it is\n"
    "recorded; a proof that fails is a refused line.\n";

// An option whose value is kept as given, so that an empty one is not taken for none.
CLI::Option *AddText(CLI::App *cmd, const std::string &name, std::optional<std::string> *field,
                     const std::string &about)
{
    // The lambda keeps the pointer and uses it during parsing, after this function has returned,
    // so field must outlive the parser. Assigning even an empty value makes the optional hold
    // something, which is what the emptiness check relies on.
    return cmd->add_option_function<std::string>(
        name, [field](const std::string &value) { *field = value; }, about);
}

CLI::App *AddSignCommand(CLI::App *sign, const char *name, const char *about, SignOptions *opts)
{
    auto *cmd = sign->add_subcommand(name, about);
    AddText(cmd, "DECODE_HEX", &opts->decode, "The command's decode bytes (1 to 8) as hex");
    AddText(cmd, "--key", &opts->key,
            std::string("The station's RSA private key: a PEM file or a PKCS#11 URI") +
                kDefaultKeyAbout)
        ->type_name("FILE|URI");
    AddText(cmd, "--hun", &opts->hun,
            std::string("The device unique number as hex") + kDefaultHunAbout)
        ->type_name("HEX");
    AddText(cmd, "--batch", &opts->batch, "Sign for every device line of FILE (- for stdin)")
        ->type_name("FILE");
    AddJsonFlag(cmd, &opts->json, "Print JSON: one object, or with --batch one object per line");
    AddText(cmd, "-j,--jobs", &opts->jobs,
            "Sign a batch on N threads, 1 to " + std::to_string(kMaxBatchThreads) + " (default 1)")
        ->type_name("N");
    AddText(cmd, "--pkcs11-module", &opts->module,
            "The PKCS#11 module of the token, unless the URI names its module-path")
        ->type_name("PATH");
    AddText(cmd, "--pin-file", &opts->pinFile, "A file holding the token's PIN")->type_name("FILE");
    cmd->add_flag("--allow-weak-key", opts->allowWeakKey,
                  "Sign with an RSA key of fewer than 2048 bits");
    AddText(cmd, "--verify-with", &opts->verifyWith,
            "Check each proof with the device's RSA public key (PEM) before it is kept")
        ->type_name("DEVICE_PUBKEY.pem");
    AddText(cmd, "--journal", &opts->journal,
            "The journal: sqlite:PATH or a postgresql:// URI; default: $PRODLINE_JOURNAL, else "
            "the station's")
        ->type_name("SPEC");
    AddText(cmd, "--log-key", &opts->logKey,
            "The log's Ed25519 key, a signer key file or a PKCS#11 URI: each committed run of "
            "records signed as a checkpoint; default: $PRODLINE_LOG_KEY")
        ->type_name("FILE|URI");
    AddText(cmd, "--station", &opts->station,
            "This station's node in the journal; default: the host name")
        ->type_name("NODE");
    cmd->add_flag("--resume", opts->resume,
                  "Sign only the batch's lines that the journal does not hold as signed");
    cmd->add_flag("--again", opts->again,
                  "Sign every line of a batch the journal holds as signed anew, each recorded "
                  "as signed again");
    cmd->add_flag("--check", opts->check, "Read and judge the batch only; sign nothing");
    cmd->footer(std::string(kKeyHelp) + "\n" + kBatchHelp + "\n" + kProofProfile);
    return cmd;
}

} // namespace

void AddSign(CLI::App &app, Commands &commands)
{
    auto *sign = app.add_subcommand("sign", "Station side: make the proof of a factory command");
    sign->require_subcommand(1);
    sign->footer(std::string("Prints proof=HEX, the text to pass with the command (see "
                             "'prodline verify').\n\n") +
                 kProofProfile);

    auto pss = std::make_shared<SignOptions>();
    auto pkcs = std::make_shared<SignOptions>();
    pss->scheme = Scheme::kPss;
    pkcs->scheme = Scheme::kPkcs;
    auto *pssCmd = AddSignCommand(
        sign, "pss", "A signed TLV blob for " PRODLINE_CMD_PSS " (RSA-PSS, SHA-256)", pss.get());
    AddText(pssCmd, "--word", &pss->word,
            std::string("The device platform's command word: " PRODLINE_QCOM_COMMAND_WORD
                        " on Qualcomm, " PRODLINE_COMMAND_WORD " otherwise") +
                kDefaultWordAbout)
        ->type_name("WORD");
    pssCmd->footer(pssCmd->get_footer() + "\n" +
                   ValueList("--word", {PRODLINE_QCOM_COMMAND_WORD, PRODLINE_COMMAND_WORD}));
    commands.Add(pssCmd, [pss] { return Sign(*pss); });
    auto *pkcsCmd = AddSignCommand(sign, "pkcs",
                                   "An RSA block for " PRODLINE_CMD_PKCS_RUN
                                   " and " PRODLINE_CMD_PKCS_APK " (PKCS#1 v1.5)",
                                   pkcs.get());
    commands.Add(pkcsCmd, [pkcs] { return Sign(*pkcs); });
}
} // namespace tool
