// prodline sign pss | pkcs: the station side. Makes the proof that a device accepts with a
// factory command: a signed TLV blob (pss, for ^MMIAUTOV1) or an RSA block (pkcs, for
// ^MMIAUTORUN and ^UTAPKAUTORUN), both over the 9-byte plaintext of the decode bytes, the
// device unique number and zeros; for one device, or for a batch of them. Every value is
// checked against what the proof and the device take before anything is signed.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "command.h"
#include "proof_profile.h"
#include "sign_batch.h"
#include "sign_batch_input.h"
#include "station/keys/sign_key.h"
#include "sign_proof.h"
#include "sign_request.h"
#include "station_defaults.h"

namespace tool {
namespace {

// The command line as given: a text that is there but empty is told apart from one left out.
struct SignOptions {
    Scheme scheme = Scheme::kPss;
    std::optional<std::string> decode, hun, word, batch, key, module, pinFile, jobs;
    bool json = false;
    bool allowWeakKey = false;
};

const char *Context(const SignOptions &opts)
{
    return opts.scheme == Scheme::kPss ? "sign pss" : "sign pkcs";
}

// The usage checks of the options that do not depend on the mode.
int CheckCommonOptions(const SignOptions &opts)
{
    const char *context = Context(opts);
    const std::pair<const char *, const std::optional<std::string> *> paths[] = {
        {"--key", &opts.key},
        {"--batch", &opts.batch},
        {"--pkcs11-module", &opts.module},
        {"--pin-file", &opts.pinFile}};
    for (const auto &path : paths)
        if (path.second->has_value() && path.second->value().empty())
            return UsageError(context, std::string(path.first) + " is empty");
    if ((!opts.key || !IsPkcs11Uri(*opts.key)) && (opts.module || opts.pinFile))
        return UsageError(context, "--pkcs11-module and --pin-file are for a key in a token "
                                   "(--key pkcs11:...)");
    if (opts.word) {
        std::string problem = CheckCommandWord(*opts.word);
        if (!problem.empty())
            return UsageError(context, "--word " + Excerpt(Escaped(*opts.word)) + " " + problem);
    }
    return kAccepted;
}

// The plaintext of the one device that the command line names.
int SingleDevicePlaintext(const SignOptions &opts, Bytes *plaintext)
{
    const char *context = Context(opts);
    if (!opts.decode)
        return UsageError(context, "give DECODE_HEX, or --batch FILE");
    if (opts.jobs)
        return UsageError(context, "-j is for --batch");
    Bytes decode, hun;
    std::string problem = HexProblem(*opts.decode, &decode);
    if (!problem.empty())
        return UsageError(context, "DECODE_HEX " + Excerpt(Escaped(*opts.decode)) + " " + problem);
    if (opts.hun) {
        problem = HexProblem(*opts.hun, &hun);
        if (!problem.empty())
            return UsageError(context, "--hun " + Excerpt(Escaped(*opts.hun)) + " " + problem);
    } else if (int status = DefaultDeviceNumber(&hun, &problem); status != kAccepted) {
        return status == kUsage ? UsageError(context, problem) : Failure(context, problem);
    }
    problem = MakePlaintext(decode, hun, plaintext, "DECODE_HEX",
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
    if (opts.word)
        *word = *opts.word;
    else if (status == kAccepted && opts.scheme == Scheme::kPss)
        status = DefaultCommandWord(word, &problem);
    if (status != kAccepted)
        return status == kUsage ? UsageError(Context(opts), problem)
                                : Failure(Context(opts), problem);
    key->module = opts.module.value_or("");
    key->pinFile = opts.pinFile.value_or("");
    key->allowWeakKey = opts.allowWeakKey;
    key->scheme = opts.scheme;
    return kAccepted;
}

std::unique_ptr<KeySource> OpenStationKey(const SignOptions &opts, const KeyOptions &keyOpts,
                                          int *status)
{
    KeyProblem problem;
    std::unique_ptr<KeySource> key = OpenKey(keyOpts, &problem);
    if (!key)
        *status = problem.status == kUsage ? UsageError(Context(opts), problem.reason)
                                           : Failure(Context(opts), problem.reason);
    return key;
}

int PrintProof(const SignOptions &opts, const Bytes &proof)
{
    std::string hex = ToHex(proof.data(), proof.size());
    int written = opts.json ? std::printf("{\"proof\":\"%s\"}\n", hex.c_str())
                            : std::printf("proof=%s\n", hex.c_str());
    if (written < 0 || std::fflush(stdout) != 0)
        return Failure(Context(opts),
                       std::string("cannot write the proof: ") + std::strerror(errno));
    return kAccepted;
}

int SignOne(const SignOptions &opts, KeySource &key, const std::string &word,
            const Bytes &plaintext)
{
    std::string problem;
    std::unique_ptr<Signer> signer = key.NewSigner(&problem);
    Bytes proof;
    if (signer)
        problem = MakeProof(*signer, opts.scheme, word, plaintext, &proof);
    if (!problem.empty())
        return Failure(Context(opts), problem);
    return PrintProof(opts, proof);
}

int SignMany(const SignOptions &opts, unsigned threads, KeySource &key, const std::string &word)
{
    const char *context = Context(opts);
    const std::string &path = *opts.batch;
    bool fromStdin = path == "-";
    std::FILE *in = fromStdin ? stdin : std::fopen(path.c_str(), "re");
    if (in == nullptr)
        return Failure(context, "--batch " + Excerpt(path) + ": " + std::strerror(errno));
    BatchOptions batch;
    batch.scheme = opts.scheme;
    batch.word = word;
    batch.threads = threads;
    batch.json = opts.json;
    batch.progress = isatty(STDERR_FILENO) == 1;
    batch.context = context;
    int status = kAccepted;
    if (batch.progress) {
        int error = CountDeviceLines(in, &batch.total);
        if (error != 0)
            status = Failure(context, "--batch " + Excerpt(path) + ": " + std::strerror(error));
    }
    if (status == kAccepted)
        status = SignBatch(key, batch, in, stdout, stderr);
    if (!fromStdin)
        std::fclose(in);
    return status;
}

int Sign(const SignOptions &opts)
{
    int status = CheckCommonOptions(opts);
    Bytes plaintext;
    unsigned threads = 1;
    if (status == kAccepted)
        status = opts.batch ? CheckBatchOptions(opts, &threads)
                            : SingleDevicePlaintext(opts, &plaintext);
    KeyOptions keyOpts;
    std::string word;
    if (status == kAccepted)
        status = ResolveKey(opts, &keyOpts, &word);
    if (status != kAccepted)
        return status;
    std::unique_ptr<KeySource> key = OpenStationKey(opts, keyOpts, &status);
    if (!key)
        return status;
    return opts.batch ? SignMany(opts, threads, *key, word) : SignOne(opts, *key, word, plaintext);
}

constexpr const char *kKeyHelp =
    "--key is a PEM file or a PKCS#11 URI, e.g.\n"
    "  pkcs11:token=station;object=cmd-key?module-path=/usr/lib/softhsm/libsofthsm2.so\n"
    "The PIN comes from --pin-file, the URI's pin-source=file:PATH, or PRODLINE_PKCS11_PIN;\n"
    "never from the command line. Keys are RSA of 2048 bits or more (--allow-weak-key for\n"
    "less).\n";

constexpr const char *kBatchHelp =
    "--batch FILE (or - for standard input): one device a line, HUN_HEX DECODE_HEX separated\n"
    "by blanks; '#' starts a comment, blank lines are skipped. Prints one line per device in\n"
    "input order: line=N hun=HEX decode=HEX proof=HEX, or JSON with --json. A bad line is\n"
    "reported on stderr with its number and the rest are signed; exit 1 if any failed.\n";

// An option whose value is kept as given, so that an empty one is not taken for none.
CLI::Option *AddText(CLI::App *cmd, const std::string &name, std::optional<std::string> *field,
                     const std::string &about)
{
    return cmd->add_option_function<std::string>(
        name, [field](const std::string &value) { *field = value; }, about);
}

CLI::App *AddSignCommand(CLI::App *sign, const char *name, const char *about, SignOptions *opts)
{
    auto *cmd = sign->add_subcommand(name, about);
    AddText(cmd, "DECODE_HEX", &opts->decode, "The command's decode bytes (1 to 8) as hex");
    AddText(cmd, "--key", &opts->key,
            "The station's RSA private key: a PEM file or a PKCS#11 URI; default: the sim's");
    AddText(cmd, "--hun", &opts->hun, "The device unique number as hex; default: the sim device's");
    AddText(cmd, "--batch", &opts->batch, "Sign for every device line of FILE (- for stdin)")
        ->type_name("FILE");
    cmd->add_flag("--json", opts->json, "Print JSON lines");
    AddText(cmd, "-j,--jobs", &opts->jobs,
            "Sign a batch on N threads, 1 to " + std::to_string(kMaxBatchThreads) + " (default 1)")
        ->type_name("N");
    AddText(cmd, "--pkcs11-module", &opts->module,
            "The PKCS#11 module of the token, unless the URI names its module-path")
        ->type_name("PATH");
    AddText(cmd, "--pin-file", &opts->pinFile, "A file holding the token's PIN")->type_name("FILE");
    cmd->add_flag("--allow-weak-key", opts->allowWeakKey,
                  "Sign with an RSA key of fewer than 2048 bits");
    cmd->footer(std::string(kKeyHelp) + "\n" + kBatchHelp + "\n" + kProofProfile);
    return cmd;
}

} // namespace

void AddSign(CLI::App &app)
{
    auto *sign = app.add_subcommand("sign", "Station side: make the proof of a factory command");
    sign->require_subcommand(1);
    sign->footer(std::string("Prints proof=HEX, the text to pass with the command (see "
                             "'prodline verify').\n\n") +
                 kProofProfile);

    // Every run of the parser starts from the defaults.
    static SignOptions pss, pkcs;
    pss = SignOptions();
    pkcs = SignOptions();
    pss.scheme = Scheme::kPss;
    pkcs.scheme = Scheme::kPkcs;
    auto *pssCmd =
        AddSignCommand(sign, "pss", "A signed TLV blob for ^MMIAUTOV1 (RSA-PSS, SHA-256)", &pss);
    AddText(pssCmd, "--word", &pss.word,
            "The device platform's command word: 0XEED600002C on Qualcomm, MMIAUTOV1 "
            "otherwise; default: the sim device's");
    pssCmd->callback([] { SetExit(Sign(pss)); });
    AddSignCommand(sign, "pkcs", "An RSA block for ^MMIAUTORUN and ^UTAPKAUTORUN (PKCS#1 v1.5)",
                   &pkcs)
        ->callback([] { SetExit(Sign(pkcs)); });
}
} // namespace tool
