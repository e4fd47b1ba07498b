// The signing service's connections: accepted here, the client known (by its certificate on
// the allow-list, or by its Unix credentials) and refused before any of its request is read,
// each connection on a thread of its own within the limits, each read bounded by the
// header's or the body's deadline, and the HTTP of each request read and answered by the
// HTTP library over that connection.
#ifndef PRODLINE_STATION_SERVE_CONNECTIONS_H
#define PRODLINE_STATION_SERVE_CONNECTIONS_H

#include <httplib.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "station/keys/sign_key.h"
#include "station/serve/allow_list.h"
#include "station/serve/client_limits.h"
#include "station/serve/listeners.h"
#include "station/serve/metrics.h"

namespace station::serve {

using Clock = std::chrono::steady_clock;

// The connection a handler answers on: its client, and when its next read must end.
struct Connection {
    int fd = -1;
    SSL *ssl = nullptr;
    std::string client;
    Clock::time_point deadline;
    std::unique_ptr<Signer> signer; // made at its first signature, on this thread
    bool broken = false;            // a read failed or passed its deadline
};

struct TlsFiles {
    std::string cert, key, clientCa;
};

class Connections : public httplib::Server {
public:
    Connections(const Limits &limits, const AllowList &allow, ClientLimits &clients,
                Metrics &metrics);
    ~Connections() override;
    // The TLS context: the certificate chain and key, TLS 1.2 or newer, and client
    // certificates required and checked against clientCa and the allow-list.
    bool SetupTls(const TlsFiles &files, std::string *error);
    // Accepts on the listeners until Drain, then waits for every connection to end.
    void Serve(const std::vector<Listener> &listeners);
    // Stops accepting; each connection finishes the request it is in and closes.
    void Drain();
    // The connection of the calling handler's thread.
    static Connection &Current();
    // The body's deadline, from now: called once the request's headers are read.
    void StartBody();

private:
    void Handle(int fd, bool unixSocket);
    bool Handshake(Connection &connection);
    void Converse(Connection &connection);
    bool WaitForRequest(const Connection &connection, bool first);
    static int VerifyPeer(int ok, X509_STORE_CTX *store);

    const Limits &limits_;
    const AllowList &allow_;
    ClientLimits &clients_;
    Metrics &metrics_;
    SSL_CTX *ctx_ = nullptr;
    int wake_[2] = {-1, -1};
    std::atomic<bool> draining_{false};
    std::mutex mutex_;
    std::condition_variable ended_;
    size_t open_ = 0;
};

} // namespace station::serve

#endif
