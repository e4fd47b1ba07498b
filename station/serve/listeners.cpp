/*
 * Provides the listening sockets, either by checking those that socket activation passed or by
 * opening one from a spec. PassedListeners takes descriptors from 3 upwards as the environment
 * describes them; OpenListener picks a Unix or a TCP socket by the spec's prefix. Both fill a
 * Listener whose unixSocket flag later decides between peer credentials and TLS, and both mark the
 * descriptor to close on exec.
 */
#include "station/serve/listeners.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace station::serve {
namespace {

// The first descriptor that socket activation passes.
constexpr int kFirstPassedFd = 3;

// False for a variable that is unset, empty, negative, too large or followed by other text, such
// as "3x". errno is cleared first because strtol reports an overflow only through it.
bool DecimalEnv(const char *name, long *value)
{
    const char *text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return false;
    char *end = nullptr;
    errno = 0;
    *value = std::strtol(text, &end, 10);
    return errno == 0 && *end == '\0' && *value >= 0;
}

// "HOST:PORT" (the host in brackets for IPv6) and its address.
std::string Shown(const sockaddr *addr, socklen_t len)
{
    char host[NI_MAXHOST], port[NI_MAXSERV];
    // The numeric flags keep this from asking DNS for names.
    if (getnameinfo(addr, len, host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "?";
    return addr->sa_family == AF_INET6 ? "[" + std::string(host) + "]:" + port
                                       : std::string(host) + ":" + port;
}

bool ListenUnix(const std::string &path, Listener *listener, std::string *error)
{
    sockaddr_un addr{};
    // The path needs room for its ending NUL, so one that fills sun_path exactly is refused.
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        *error =
            "the socket path must be 1 to " + std::to_string(sizeof addr.sun_path - 1) + " bytes";
        return false;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // A socket left by an earlier run is taken over; anything else at the path is not.
    struct stat st;
    // lstat does not follow a symbolic link, so a link to a socket is not removed either; bind
    // then fails on it.
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        unlink(path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(fd, SOMAXCONN) != 0) {
        *error = std::strerror(errno);
        if (fd >= 0)
            close(fd);
        return false;
    }
    listener->fd = fd;
    listener->unixSocket = true;
    listener->shown = "unix:" + path;
    return true;
}

bool ListenTcp(const std::string &spec, Listener *listener, std::string *error)
{
    // The last colon splits the spec, as an IPv6 host has colons of its own: "[::1]:8443" gives
    // "[::1]" and "8443", and the brackets go next because getaddrinfo does not take them.
    size_t colon = spec.rfind(':');
    if (colon == std::string::npos || colon + 1 == spec.size()) {
        *error = "give HOST:PORT or unix:PATH";
        return false;
    }
    std::string host = spec.substr(0, colon), port = spec.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    addrinfo hints{}, *found = nullptr;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    // An empty host becomes null, which with AI_PASSIVE means any local address: ":8443" listens
    // on all of them.
    if (int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
        rc != 0) {
        *error = gai_strerror(rc);
        return false;
    }
    int fd = -1;
    *error = "no address";
    // The first address that can be bound wins; when none can, *error keeps the last failure.
    for (addrinfo *a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        int on = 1;
        // SO_REUSEADDR lets a restarted service bind while old connections of its port are still
        // in TIME_WAIT.
        if (fd >= 0 && (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
                        bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, SOMAXCONN) != 0)) {
            *error = std::strerror(errno);
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0)
        return false;
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    // Read back from the socket, so that port 0 is shown as the port the kernel chose.
    getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &len);
    listener->fd = fd;
    listener->shown = Shown(reinterpret_cast<sockaddr *>(&bound), len);
    return true;
}

} // namespace

bool PassedListeners(std::vector<Listener> *listeners, std::string *error)
{
    long pid = 0, count = 0;
    if (!DecimalEnv("LISTEN_PID", &pid) || pid != long(getpid()))
        return true;
    if (!DecimalEnv("LISTEN_FDS", &count) || count < 1 || count > 64) {
        *error = "LISTEN_FDS must be a number of descriptors from 1 to 64";
        return false;
    }
    // Removed before the descriptors are checked, so they are gone even when a check fails below.
    unsetenv("LISTEN_PID");
    unsetenv("LISTEN_FDS");
    unsetenv("LISTEN_FDNAMES");
    // A count of 2 means descriptors 3 and 4. If one fails its check, those before it are already
    // in *listeners.
    for (int fd = kFirstPassedFd; fd < kFirstPassedFd + count; ++fd) {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        int type = 0, listening = 0;
        // getsockopt overwrites size with the length it returned, hence the reset before the
        // second call.
        socklen_t size = sizeof type;
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0 ||
            getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM ||
            (size = sizeof listening,
             getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0) ||
            !listening) {
            *error = "descriptor " + std::to_string(fd) + " is no listening stream socket";
            return false;
        }
        // Passed descriptors had to survive the exec that started this process; from here on a
        // child must not inherit them.
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        Listener listener;
        listener.fd = fd;
        listener.unixSocket = addr.ss_family == AF_UNIX;
        listener.shown = listener.unixSocket
                             ? "unix:" + std::string(reinterpret_cast<sockaddr_un &>(addr).sun_path)
                             : Shown(reinterpret_cast<sockaddr *>(&addr), len);
        listeners->push_back(listener);
    }
    return true;
}

bool OpenListener(const std::string &spec, Listener *listener, std::string *error)
{
    // The prefix always wins: "unix:80" is a socket file named 80, not a host called unix.
    return spec.rfind("unix:", 0) == 0 ? ListenUnix(spec.substr(5), listener, error)
                                       : ListenTcp(spec, listener, error);
}

} // namespace station::serve
