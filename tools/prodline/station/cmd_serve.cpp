// prodline station serve: the signing service, the station's answers over TLS (or a Unix
// socket) to the jigs of a line, each recorded in the journal with its client before it is
// sent.
#include <CLI/CLI.hpp>

#include <cstdlib>
#include <memory>
#include <optional>

#include "args.h"
#include "frame.h"
#include "messages.h"
#include "station/journal/journal.h"
#include "station/serve/serve.h"
#include "station_defaults.h"

namespace tool {
namespace {

constexpr const char *kContext = "station serve";

using station::serve::Limits;

// A limit of the service: its option, taken as a decimal number from min to max, and where
// the number goes; unset, the service's own default holds.
struct LimitOption {
    const char *name, *about, *type;
    uint64_t min, max;
    void (*set)(Limits &limits, uint64_t value);
};

const LimitOption kLimitOptions[] = {
    {"--max-body", "A request's most bytes (default 1048576)", "N", 64, uint64_t(1) << 30,
     [](Limits &l, uint64_t v) { l.maxBodyBytes = v; }},
    {"--max-lines", "A batch's most lines (default 10000)", "N", 1, 1000000,
     [](Limits &l, uint64_t v) { l.maxBatchLines = v; }},
    {"--header-timeout", "Milliseconds for a request's headers (default 10000)", "MS", 1, 3600000,
     [](Limits &l, uint64_t v) { l.headerTimeoutMs = int(v); }},
    {"--body-timeout",
     "Milliseconds for its body, and for each write of the answer (default 30000)", "MS", 1,
     3600000, [](Limits &l, uint64_t v) { l.bodyTimeoutMs = int(v); }},
    {"--idle-timeout", "Milliseconds a kept-alive connection may wait (default 60000)", "MS", 1,
     3600000, [](Limits &l, uint64_t v) { l.idleTimeoutMs = int(v); }},
    {"--max-connections", "Connections at once, in all (default 256)", "N", 1, 65536,
     [](Limits &l, uint64_t v) { l.maxConnections = v; }},
    {"--max-client-connections", "Connections at once of one client (default 32)", "N", 1, 65536,
     [](Limits &l, uint64_t v) { l.maxClientConnections = v; }},
    {"--rate", "A client's requests a second, a batch line each (default 1000)", "N", 1, 1000000,
     [](Limits &l, uint64_t v) { l.ratePerSecond = double(v); }},
    {"--burst", "A client's requests at once above its rate (default 2000)", "N", 1, 10000000,
     [](Limits &l, uint64_t v) { l.rateBurst = double(v); }},
};
constexpr size_t kLimitCount = sizeof kLimitOptions / sizeof kLimitOptions[0];

struct ServeOptions {
    std::optional<std::string> listen, cert, key, clientCa, allow, signKey, module, pinFile;
    std::optional<std::string> journal, station, logKey, verifyWith;
    std::optional<std::string> limits[kLimitCount]; // as kLimitOptions names them
    bool allowWeakKey = false;
};

// The limits given into *limits; false after the usage message.
bool ReadLimits(const ServeOptions &o, Limits *limits)
{
    for (size_t i = 0; i < kLimitCount; ++i) {
        const LimitOption &option = kLimitOptions[i];
        uint64_t number = 0;
        if (!o.limits[i])
            continue;
        if (!ParseNumberIn(kContext, option.name, *o.limits[i], option.min, option.max, &number))
            return false;
        option.set(*limits, number);
    }
    return true;
}

int ServeCommand(const ServeOptions &o)
{
    station::serve::ServeSettings s;
    if (!ReadLimits(o, &s.limits))
        return kUsage;
    s.listen = o.listen.value_or("");
    s.tls = {o.cert.value_or(""), o.key.value_or(""), o.clientCa.value_or("")};
    s.allowFile = o.allow.value_or("");
    std::string problem;
    if (o.signKey) {
        s.key.key = *o.signKey;
    } else if (int status = DefaultStationKey(&s.key.key, &s.key.pem, &problem);
               status != kAccepted) {
        return status == kUsage ? UsageError(kContext, problem) : Failure(kContext, problem);
    }
    s.keyShown = s.key.key;
    s.key.module = o.module.value_or("");
    s.key.pinFile = o.pinFile.value_or("");
    s.key.allowWeakKey = o.allowWeakKey;
    s.journal = station::journal::ChosenJournalSpec(o.journal.value_or(""));
    if (s.journal.empty())
        return UsageError(kContext, "no journal: give --journal SPEC or set PRODLINE_JOURNAL");
    s.node = o.station ? *o.station : station::journal::DefaultStation();
    const char *envLogKey = std::getenv("PRODLINE_LOG_KEY");
    s.logKeyFile = o.logKey ? *o.logKey : envLogKey != nullptr ? envLogKey : "";
    s.verifyWith = o.verifyWith.value_or("");
    return station::serve::Serve(s, &problem) ? kAccepted : Failure(kContext, problem);
}

CLI::Option *AddText(CLI::App *cmd, const std::string &name, std::optional<std::string> *field,
                     const std::string &about, const std::string &type)
{
    return cmd
        ->add_option_function<std::string>(
            name, [field](const std::string &value) { *field = value; }, about)
        ->type_name(type);
}

} // namespace

void AddStation(CLI::App &app, Commands &commands)
{
    auto *family = app.add_subcommand("station", "The station's long-running services");
    family->require_subcommand(1);
    auto *cmd = family->add_subcommand(
        "serve", "Answer the jigs' proof requests over TLS or a Unix socket, each recorded");
    auto options = std::make_shared<ServeOptions>();
    ServeOptions &o = *options;
    AddText(cmd, "--listen", &o.listen,
            "HOST:PORT (TLS) or unix:PATH; unused under socket activation (LISTEN_FDS)", "ADDR");
    AddText(cmd, "--tls-cert", &o.cert, "The service's certificate chain (PEM)", "FILE");
    AddText(cmd, "--tls-key", &o.key, "The certificate's private key (PEM)", "FILE");
    AddText(cmd, "--client-ca", &o.clientCa,
            "The CA certificates that clients' certificates must chain to (PEM)", "FILE");
    AddText(cmd, "--allow", &o.allow,
            "The clients answered: one CN or SAN, or uid:N or gid:N, a line; read again on SIGHUP",
            "FILE");
    AddText(cmd, "--key", &o.signKey,
            std::string("The signing key: a PEM file or a PKCS#11 URI") + kDefaultKeyAbout,
            "FILE|URI");
    AddText(cmd, "--pkcs11-module", &o.module,
            "The PKCS#11 module of the token, unless the URI names its module-path", "PATH");
    AddText(cmd, "--pin-file", &o.pinFile, "A file holding the token's PIN", "FILE");
    cmd->add_flag("--allow-weak-key", o.allowWeakKey,
                  "Sign with an RSA key of fewer than 2048 bits");
    AddText(cmd, "--journal", &o.journal,
            "The journal: sqlite:PATH or a postgresql:// URI; default: $PRODLINE_JOURNAL, else the "
            "station's",
            "SPEC");
    AddText(cmd, "--station", &o.station,
            "This service's node in the journal; default: the host name", "NODE");
    AddText(cmd, "--log-key", &o.logKey,
            "The log's Ed25519 key, a signer key file or a PKCS#11 URI: each commit of records "
            "signed as a checkpoint; default: $PRODLINE_LOG_KEY",
            "FILE|URI");
    AddText(cmd, "--verify-with", &o.verifyWith,
            "Check each proof with the device's RSA public key (PEM) before it is sent",
            "DEVICE_PUBKEY.pem");
    for (size_t i = 0; i < kLimitCount; ++i)
        AddText(cmd, kLimitOptions[i].name, &o.limits[i], kLimitOptions[i].about,
                kLimitOptions[i].type);
    cmd->footer(
        "POST /v1/sign takes {\"profile\":\"pss\"|\"pkcs\",\"hun\":HEX,\"decode\":HEX,\n"
        "\"word\":WORD} (word for pss only) and answers {\"proof\":HEX,\"fingerprint\":HEX,\n"
        "\"node\":NODE,\"seq\":N}; POST /v1/batch takes such objects as JSON lines and\n"
        "streams one answer a line, in order, each with its \"line\". A refusal is\n"
        "{\"reason\":TEXT}: 400 for the request's input, 413 over a limit, 429 past the\n"
        "rate, 503 when the key, its check or the journal failed (no proof without its\n"
        "record). GET /v1/checkpoint answers the node's newest signed checkpoint and\n"
        "GET /v1/proof?seq=S record S's c2sp.org/tlog-proof@v1, as text (404 when\n"
        "there is none; reads are not recorded). GET /healthz is 200 when the key\n"
        "signs and the journal writes; GET /metrics in the Prometheus text format.\n"
        "Prints listen=ADDRESS once it answers. SIGTERM finishes what is in flight\n"
        "and exits 0; a second exits at once (1); SIGHUP reads --allow again. A TLS\n"
        "client not on the list, or a Unix peer (without --allow: this user only), is\n"
        "refused before its request is read.");
    commands.Add(cmd, [options] { return ServeCommand(*options); });
}

} // namespace tool
