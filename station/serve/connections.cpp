/*
 * Runs each client connection from accept to close. Serve polls the listeners and gives each
 * accepted socket a detached thread, where Handle finds out who the client is, by TLS certificate
 * or Unix credentials, takes its place in the client limits and lets Converse feed requests to the
 * HTTP library through ConnectionStream. The Connection on that thread's stack holds the deadline
 * that the reads obey, moved on from stage to stage. The threads share the open count under a
 * mutex and the draining flag. SetupTls must come before Serve for TCP clients to be let in.
 */
#include "station/serve/connections.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "message_line.h"
#include "text.h"

namespace station::serve {
namespace {

constexpr const char *kContext = "station serve";

// Points into Handle's stack frame and is set only while Converse runs, so a handler may use
// Current on its own connection's thread and nowhere else.
thread_local Connection *t_connection = nullptr;

void Log(const std::string &what) { text::WriteMessage(stderr, kContext, what); }

// Reports the oldest error queued on this thread and drops the rest, so that a later failure is
// not explained by a stale one.
std::string OpenSslError()
{
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return code == 0 ? "the connection ended" : text;
}

// Waits until fd is ready for events or deadline passes; false at the deadline or on an error.
bool WaitUntil(int fd, short events, Clock::time_point deadline)
{
    // Each round works out the time left anew, so a signal or a poll that ran out early neither
    // shortens nor stretches the wait.
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, events, 0};
        // A poll lasts at most 60 s, which keeps the count within an int however far the deadline
        // is; with 90 s left it takes two rounds.
        int n = poll(&p, 1, int(std::min<long long>(left.count(), 60000)));
        // A hang-up or a socket error counts as ready too: the read or write that follows then
        // meets it and reports it.
        if (n > 0)
            return (p.revents & (events | POLLHUP | POLLERR)) != 0;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

// The HTTP library's view of a connection: reads end at the connection's deadline, writes
// at the body timeout's, whether TLS or plain.
class ConnectionStream : public httplib::Stream {
public:
    ConnectionStream(Connection &connection, int writeTimeoutMs)
        : c_(connection), writeTimeoutMs_(writeTimeoutMs)
    {
    }
    bool is_readable() const override
    {
        // Bytes that OpenSSL has already decrypted no longer show on the socket, so poll alone
        // could wait for data that is already here.
        return (c_.ssl && SSL_pending(c_.ssl) > 0) || WaitUntil(c_.fd, POLLIN, c_.deadline);
    }
    bool is_writable() const override { return WaitUntil(c_.fd, POLLOUT, WriteDeadline()); }
    ssize_t read(char *ptr, size_t size) override
    {
        for (;;) {
            short wait = POLLIN;
            if (c_.ssl) {
                // SSL_read takes an int, hence the cap at 1 GiB; a shorter read is normal for a
                // stream.
                int n = SSL_read(c_.ssl, ptr, int(std::min<size_t>(size, 1 << 30)));
                if (n > 0)
                    return n;
                int e = SSL_get_error(c_.ssl, n);
                // The peer closed its side of TLS properly: an end of data, as recv's 0 is, not a
                // broken read.
                if (e == SSL_ERROR_ZERO_RETURN)
                    return 0;
                if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE)
                    return Broken();
                // TLS may have to write before it can read on, so the wait follows what OpenSSL
                // asked for, not the direction of the call.
                wait = e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
            } else {
                ssize_t n = recv(c_.fd, ptr, size, 0);
                if (n >= 0)
                    return n;
                if (errno != EAGAIN && errno != EINTR)
                    return Broken();
            }
            if (!WaitUntil(c_.fd, wait, c_.deadline))
                return Broken();
        }
    }
    ssize_t write(const char *ptr, size_t size) override
    {
        // Fixed once per call, so the retries below share one timeout, while the next write starts
        // a fresh one. A partial write returns its count and leaves the rest to the caller.
        auto deadline = WriteDeadline();
        for (;;) {
            short wait = POLLOUT;
            if (c_.ssl) {
                int n = SSL_write(c_.ssl, ptr, int(std::min<size_t>(size, 1 << 30)));
                if (n > 0)
                    return n;
                int e = SSL_get_error(c_.ssl, n);
                if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE)
                    return -1;
                wait = e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
            } else {
                // Without MSG_NOSIGNAL, a client that has gone away would raise SIGPIPE, which by
                // default ends the whole process.
                ssize_t n = send(c_.fd, ptr, size, MSG_NOSIGNAL);
                if (n >= 0)
                    return n;
                if (errno != EAGAIN && errno != EINTR)
                    return -1;
            }
            if (!WaitUntil(c_.fd, wait, deadline))
                return -1;
        }
    }
    void get_remote_ip_and_port(std::string &ip, int &port) const override
    {
        // The library gets the client's identity where it expects an address, and so does whatever
        // asks it for the remote address.
        ip = c_.client;
        port = 0;
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override
    {
        ip.clear();
        port = 0;
    }
    socket_t socket() const override { return c_.fd; }

private:
    // A read that failed or passed its deadline: the library still answers it (400), and the
    // connection then ends.
    ssize_t Broken()
    {
        c_.broken = true;
        return -1;
    }
    Clock::time_point WriteDeadline() const
    {
        return Clock::now() + std::chrono::milliseconds(writeTimeoutMs_);
    }
    Connection &c_;
    int writeTimeoutMs_;
};

// Closes a connection whose client may still be sending (a body over the limit, say): the
// answer goes first, then what arrives is read away for a moment, so that the peer's kernel
// does not reset the connection, and the answer with it, before the client has read it.
void LingeringClose(int fd)
{
    shutdown(fd, SHUT_WR);
    auto deadline = Clock::now() + std::chrono::milliseconds(500);
    char sink[4096];
    size_t drained = 0;
    // Two bounds keep a client that never stops sending from holding the thread: 500 ms in all and
    // about 1 MiB read.
    while (drained < (1u << 20) && WaitUntil(fd, POLLIN, deadline)) {
        ssize_t n = recv(fd, sink, sizeof sink, 0);
        if (n <= 0 && !(n < 0 && (errno == EAGAIN || errno == EINTR)))
            break;
        drained += n > 0 ? size_t(n) : 0;
    }
    close(fd);
}

// An answer leaves in several writes (its head, its body, a TLS record each): with Nagle's
// algorithm the kernel holds each later one back until the client acknowledges the first, and
// a client delays that acknowledgement by up to 40 ms.
void SendAtOnce(int fd)
{
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// The service reads no HTML form: a body labelled one (curl's default for -d and
// --data-binary) is read as the JSON it is, not held to the HTTP library's 8 KiB limit of a
// form and refused 413 under --max-body.
void TakeNoForm(httplib::Request &req)
{
    auto type = req.headers.find("Content-Type");
    // Matching only the start also catches a type with parameters after it, such as a charset.
    if (type != req.headers.end() &&
        type->second.rfind("application/x-www-form-urlencoded", 0) == 0)
        req.headers.erase(type);
}

} // namespace

Connections::Connections(const Limits &limits, const AllowList &allow, ClientLimits &clients,
                         Metrics &metrics)
    : limits_(limits), allow_(allow), clients_(clients), metrics_(metrics)
{
    // Not blocking, so that Drain's write can never hang.
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        wake_[0] = wake_[1] = -1;
}

Connections::~Connections()
{
    SSL_CTX_free(ctx_);
    for (int fd : wake_)
        if (fd >= 0)
            close(fd);
}

// OpenSSL calls this for the certificates of the chain, the client's own being depth 0, and with
// ok at 0 for a failed check. Returning 0 ends the handshake. Only the client's own certificate
// has to be on the allow-list; the authorities above it just pass.
int Connections::VerifyPeer(int ok, X509_STORE_CTX *store)
{
    auto *ssl =
        static_cast<SSL *>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    // The callback is static, so it finds its object through the app data that SetupTls put on the
    // context.
    auto *self = static_cast<Connections *>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    X509 *cert = X509_STORE_CTX_get_current_cert(store);
    if (!ok) {
        Log("refused a client (" + text::Escaped(cert ? AllowList::Names(cert) : "no certificate") +
            "): " + X509_verify_cert_error_string(X509_STORE_CTX_get_error(store)));
        self->metrics_.ConnectionRefused("certificate");
        return 0;
    }
    if (X509_STORE_CTX_get_error_depth(store) != 0 || !self->allow_.Allowed(cert).empty())
        return 1;
    Log("refused a client (" + text::Escaped(AllowList::Names(cert)) + "): not on the allow-list");
    self->metrics_.ConnectionRefused("not_allowed");
    // Leaves a verify result other than X509_V_OK, by which Handshake knows that this refusal is
    // already logged and counted.
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
}

bool Connections::SetupTls(const TlsFiles &files, std::string *error)
{
    ctx_ = SSL_CTX_new(TLS_server_method());
    bool ok = ctx_ != nullptr && SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION) == 1;
    if (ok && SSL_CTX_use_certificate_chain_file(ctx_, files.cert.c_str()) != 1)
        ok = false, *error = "--tls-cert " + files.cert + ": " + OpenSslError();
    if (ok && (SSL_CTX_use_PrivateKey_file(ctx_, files.key.c_str(), SSL_FILETYPE_PEM) != 1 ||
               SSL_CTX_check_private_key(ctx_) != 1))
        ok = false, *error = "--tls-key " + files.key + ": " + OpenSslError();
    // The client CA file is read twice: these names are what the server tells clients it accepts,
    // while SSL_CTX_load_verify_locations loads the certificates that chains are checked against.
    STACK_OF(X509_NAME) *names = ok ? SSL_load_client_CA_file(files.clientCa.c_str()) : nullptr;
    if (ok && (names == nullptr ||
               SSL_CTX_load_verify_locations(ctx_, files.clientCa.c_str(), nullptr) != 1)) {
        sk_X509_NAME_pop_free(names, X509_NAME_free);
        ok = false, *error = "--client-ca " + files.clientCa + ": " + OpenSslError();
    }
    if (!ok) {
        // Still empty when the context itself or its minimum version failed, as those steps set no
        // text of their own. The caller therefore has to pass *error in empty.
        if (error->empty())
            *error = "cannot set up TLS: " + OpenSslError();
        return false;
    }
    // The context owns names from here on, so they are not freed again.
    SSL_CTX_set_client_CA_list(ctx_, names);
    SSL_CTX_set_app_data(ctx_, this);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, VerifyPeer);
    // The client is identified once, after the handshake, so no second handshake may follow on the
    // same connection.
    SSL_CTX_set_options(ctx_, SSL_OP_NO_RENEGOTIATION);
    return true;
}

Connection &Connections::Current() { return *t_connection; }

void Connections::StartBody()
{
    // Replaces the header deadline in the field that ConnectionStream reads, so the library's next
    // read already obeys the new one.
    t_connection->deadline = Clock::now() + std::chrono::milliseconds(limits_.bodyTimeoutMs);
}

void Connections::Drain()
{
    // The flag is set before the byte is written, so a loop woken by the pipe finds it set. The
    // byte is never read: the pipe stays readable and wakes Serve and every idle connection, not
    // just the first to look.
    draining_ = true;
    char byte = 1;
    (void)!::write(wake_[1], &byte, 1);
}

void Connections::Serve(const std::vector<Listener> &listeners)
{
    // The library takes a streamed answer's end for its own shutdown while it holds no
    // listening socket of its own: it is given one to see, and never accepts on it.
    if (!listeners.empty())
        svr_sock_ = listeners.front().fd;
    std::vector<pollfd> polled;
    polled.reserve(listeners.size() + 1);
    for (const Listener &l : listeners)
        polled.push_back({l.fd, POLLIN, 0});
    polled.push_back({wake_[0], POLLIN, 0});
    while (!draining_) {
        if (poll(polled.data(), polled.size(), -1) < 0 && errno != EINTR)
            break;
        for (size_t i = 0; i < listeners.size() && !draining_; ++i) {
            if ((polled[i].revents & POLLIN) == 0)
                continue;
            // The socket must not block: the deadlines work only because a read or write with
            // nothing to do returns at once and WaitUntil does the waiting.
            int fd = accept4(listeners[i].fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0)
                continue;
            std::lock_guard<std::mutex> lock(mutex_);
            if (open_ >= limits_.maxConnections) {
                metrics_.ConnectionRefused("too_many");
                close(fd);
                continue;
            }
            // Counted before the thread starts, so Serve cannot see zero while a connection is
            // about to begin.
            open_++;
            std::thread([this, fd, unixSocket = listeners[i].unixSocket] {
                Handle(fd, unixSocket);
                // The lock is held over the notify, so Serve cannot wake and return, and the
                // object go away, while ended_ is still in use.
                std::lock_guard<std::mutex> ended(mutex_);
                if (--open_ == 0)
                    ended_.notify_all();
            }).detach();
        }
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // The detached threads use this object and cannot be joined; the count reaching zero stands in
    // for the join.
    ended_.wait(lock, [&] { return open_ == 0; });
}

bool Connections::Handshake(Connection &c)
{
    c.ssl = SSL_new(ctx_);
    if (c.ssl == nullptr || SSL_set_fd(c.ssl, c.fd) != 1)
        return false;
    for (;;) {
        int n = SSL_accept(c.ssl);
        if (n == 1)
            break;
        int e = SSL_get_error(c.ssl, n);
        // The handshake runs against the deadline set at accept, so a slow one eats into the time
        // left for the first request's headers.
        if ((e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) ||
            !WaitUntil(c.fd, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, c.deadline)) {
            // A certificate refused has been logged by VerifyPeer.
            if (SSL_get_verify_result(c.ssl) == X509_V_OK) {
                Log("a TLS handshake failed: " + OpenSslError());
                metrics_.ConnectionRefused("handshake");
            }
            ERR_clear_error();
            return false;
        }
    }
    X509 *cert = SSL_get1_peer_certificate(c.ssl);
    // Asked again because VerifyPeer can only accept or refuse, while the limits need the name. If
    // the list was reloaded in between and lacks it now, the empty name refuses the client.
    c.client = cert ? allow_.Allowed(cert) : "";
    X509_free(cert);
    return !c.client.empty();
}

void Connections::Handle(int fd, bool unixSocket)
{
    Connection c;
    c.fd = fd;
    c.deadline = Clock::now() + std::chrono::milliseconds(limits_.headerTimeoutMs);
    bool known = false;
    if (unixSocket) {
        ucred peer{};
        socklen_t len = sizeof peer;
        // The kernel vouches for these ids, taken when the peer connected; the client sends
        // nothing for them.
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0)
            c.client = allow_.Allowed(peer.uid, peer.gid);
        known = !c.client.empty();
        if (!known) {
            Log("refused a client (uid " + std::to_string(peer.uid) + ", gid " +
                std::to_string(peer.gid) + "): not on the allow-list");
            metrics_.ConnectionRefused("not_allowed");
        }
    } else {
        SendAtOnce(fd);
        // With no TLS context a TCP client is refused, never served in plain HTTP.
        known = ctx_ != nullptr && Handshake(c);
    }
    // Close is called only where Open succeeded; a refused connection was never counted and must
    // not lower the count.
    if (known && !clients_.Open(c.client)) {
        Log("refused a connection of " + text::Escaped(c.client) + ": it holds " +
            std::to_string(limits_.maxClientConnections) + " already");
        metrics_.ConnectionRefused("client_connections");
        known = false;
    } else if (known) {
        Converse(c);
        clients_.Close(c.client);
    }
    if (c.ssl) {
        // Tells a served client that the TLS stream ends here, without waiting for its reply; a
        // refused one just sees the socket close.
        if (known)
            SSL_shutdown(c.ssl);
        SSL_free(c.ssl);
    }
    LingeringClose(fd);
}

bool Connections::WaitForRequest(const Connection &c, bool first)
{
    if (c.ssl && SSL_pending(c.ssl) > 0)
        return true;
    // The first request has to come within the header time that began at accept; later ones get
    // the idle time, counted from the last answer.
    auto deadline =
        first ? c.deadline : Clock::now() + std::chrono::milliseconds(limits_.idleTimeoutMs);
    pollfd p[2] = {{c.fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    while (!draining_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        int n = poll(p, 2, int(std::min<long long>(left.count(), 60000)));
        if (n < 0 && errno != EINTR)
            return false;
        // Any event on the socket, a hang-up included, goes to the library, whose read then finds
        // the end. If only the pipe woke the poll, the loop condition sees the drain.
        if (n > 0 && p[0].revents != 0)
            return true;
    }
    return false;
}

void Connections::Converse(Connection &c)
{
    t_connection = &c;
    ConnectionStream stream(c, limits_.bodyTimeoutMs);
    for (bool first = true; WaitForRequest(c, first); first = false) {
        // The header time of a later request starts when its first bytes arrive, so the idle wait
        // before it costs nothing.
        if (!first)
            c.deadline = Clock::now() + std::chrono::milliseconds(limits_.headerTimeoutMs);
        bool closed = false;
        // With draining_ set, the library closes after this answer. A broken read ends the loop
        // even if an answer went out, since the rest of that request may still arrive and would be
        // taken for a new one.
        if (!process_request(stream, draining_, closed, TakeNoForm) || closed || c.broken)
            break;
    }
    t_connection = nullptr;
}

} // namespace station::serve
