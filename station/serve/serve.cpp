#include "station/serve/serve.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "message_line.h"
#include "station/batch_lines.h"
#include "station/journal/journal.h"
#include "station/journal/log_key.h"
#include "station/journal/store.h"
#include "station/keys/key_fingerprint.h"
#include "station/proof_check.h"
#include "station/serve/log_reader.h"
#include "station/serve/service.h"
#include "station/sign_record.h"
#include "text.h"

namespace station::serve {
namespace {

constexpr const char *kContext = "station serve";

bool OpenListeners(const ServeSettings &settings, std::vector<Listener> *listeners,
                   std::string *error)
{
    if (!PassedListeners(listeners, error))
        return false;
    if (!listeners->empty())
        return true;
    if (settings.listen.empty()) {
        *error = "give --listen HOST:PORT or unix:PATH, or start it by socket activation";
        return false;
    }
    Listener listener;
    if (!OpenListener(settings.listen, &listener, error)) {
        *error = "--listen " + text::Excerpt(settings.listen) + ": " + *error;
        return false;
    }
    listeners->push_back(listener);
    return true;
}

// The signals' own thread: SIGHUP reads the allow-list again, SIGTERM and SIGINT drain, and
// a second of them ends the process where it stands: a record is written in one
// transaction, and an answer only after it, so nothing is left half done.
class Signals {
public:
    Signals(AllowList &allow, const std::string &allowFile, Connections &server)
        : thread_([this, &allow, allowFile, &server] { Run(allow, allowFile, server); })
    {
    }
    ~Signals()
    {
        done_ = true;
        thread_.join();
    }

private:
    void Run(AllowList &allow, const std::string &allowFile, Connections &server)
    {
        sigset_t set;
        sigemptyset(&set);
        for (int signal : {SIGTERM, SIGINT, SIGHUP})
            sigaddset(&set, signal);
        bool draining = false;
        while (!done_) {
            timespec tick{0, 100L * 1000 * 1000};
            int signal = sigtimedwait(&set, nullptr, &tick);
            if (signal == SIGHUP && !allowFile.empty()) {
                std::string error;
                text::WriteMessage(stderr, kContext,
                                   allow.Load(allowFile, &error)
                                       ? "read the allow-list again"
                                       : error + "; the allow-list before it stays");
            } else if ((signal == SIGTERM || signal == SIGINT) && draining) {
                _exit(EXIT_FAILURE);
            } else if (signal == SIGTERM || signal == SIGINT) {
                draining = true;
                text::WriteMessage(stderr, kContext, "stopping: finishing what is in flight");
                server.Drain();
            }
        }
    }
    std::atomic<bool> done_{false};
    std::thread thread_;
};

void CloseAll(const std::vector<Listener> &listeners)
{
    for (const Listener &l : listeners)
        close(l.fd);
}

} // namespace

bool Serve(const ServeSettings &settings, std::string *error)
{
    // Every thread started from here on leaves these signals to the signals' thread.
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&set, signal);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::vector<Listener> listeners;
    if (!OpenListeners(settings, &listeners, error))
        return false;
    bool anyTcp = false;
    for (const Listener &l : listeners)
        anyTcp = anyTcp || !l.unixSocket;
    AllowList allow;
    bool ok = true;
    if (!settings.allowFile.empty())
        ok = allow.Load(settings.allowFile, error);
    else if (anyTcp)
        ok = false, *error = "a TLS listener needs --allow FILE, the clients it answers";
    else
        ok = allow.Load("/dev/null", error);
    Metrics metrics;
    ClientLimits clients(settings.limits);
    Connections server(settings.limits, allow, clients, metrics);
    if (ok && anyTcp &&
        (settings.tls.cert.empty() || settings.tls.key.empty() || settings.tls.clientCa.empty()))
        ok = false, *error = "a TLS listener needs --tls-cert, --tls-key and --client-ca";
    if (ok && anyTcp)
        ok = server.SetupTls(settings.tls, error);
    Problem keyProblem;
    std::unique_ptr<KeySource> key = ok ? OpenKey(settings.key, &keyProblem) : nullptr;
    if (ok && !key)
        ok = false, *error = keyProblem.reason;
    ServiceKey serviceKey;
    if (ok) {
        serviceKey.source = key.get();
        serviceKey.fingerprint = Fingerprint(key->PublicKeyInfo());
        serviceKey.ref = KeyReference(settings.keyShown);
    }
    std::unique_ptr<ProofCheck> check;
    if (ok && !settings.verifyWith.empty()) {
        check = ProofCheck::Load(settings.verifyWith, error);
        ok = check != nullptr;
        serviceKey.check = check.get();
    }
    std::shared_ptr<const LogSigner> logKey;
    Problem logKeyProblem;
    if (ok && !settings.logKeyFile.empty() &&
        !(logKey = journal::OpenLogKey(settings.logKeyFile, &logKeyProblem)))
        ok = false, *error = "--log-key: " + logKeyProblem.reason;
    std::unique_ptr<journal::Journal> journal =
        ok ? journal::OpenJournal(settings.journal, settings.node, error, logKey) : nullptr;
    // The log's readers have a connection of their own, apart from the records' writer.
    std::unique_ptr<journal::Store> readStore =
        journal ? journal::OpenStore(settings.journal, false, error) : nullptr;
    if (ok && !readStore)
        ok = false, *error = "journal " +
                             text::Excerpt(text::Escaped(journal::ShownSpec(settings.journal))) +
                             ": " + OneLine(*error);
    if (!ok) {
        CloseAll(listeners);
        return false;
    }
    // With no --allow, a Unix socket answers only the user the service runs as.
    if (settings.allowFile.empty())
        allow.AddOwnUid();
    RecordQueue records(
        std::move(journal),
        [&settings, logKey](std::string *why) {
            return journal::OpenJournal(settings.journal, settings.node, why, logKey);
        },
        metrics);
    LogReader log(
        std::move(readStore),
        [&settings](std::string *why) { return journal::OpenStore(settings.journal, false, why); },
        settings.node);
    Service service(serviceKey, settings.node, records, log, clients, metrics, settings.limits);
    service.Install(server);
    for (const Listener &l : listeners)
        std::printf("listen=%s\n", text::Escaped(l.shown).c_str());
    if (std::fflush(stdout) != 0) {
        *error = "cannot write to standard output";
        CloseAll(listeners);
        return false;
    }
    {
        Signals signals(allow, settings.allowFile, server);
        server.Serve(listeners);
    }
    CloseAll(listeners);
    text::WriteMessage(stderr, kContext, "stopped");
    return true;
}

} // namespace station::serve
