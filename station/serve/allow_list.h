// Who may ask the signing service: one client identity a line ('#' starts a comment), a
// certificate's subject CN or a DNS, email or URI SAN for TLS, "uid:N" or "gid:N" for a Unix
// socket's peer. Read again on SIGHUP; a list that cannot be read keeps the one before.
#ifndef PRODLINE_STATION_SERVE_ALLOW_LIST_H
#define PRODLINE_STATION_SERVE_ALLOW_LIST_H

#include <openssl/x509.h>
#include <sys/types.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace station::serve {

class AllowList {
public:
    // Reads path (again). False and *error, the list unchanged, when it cannot be read.
    bool Load(const std::string &path, std::string *error);
    // The certificate's first name on the list (its CN, then its SANs), or empty.
    std::string Allowed(X509 *cert) const;
    // "uid:N" when the uid is listed, else "gid:N" when the gid is, else empty.
    std::string Allowed(uid_t uid, gid_t gid) const;
    // Adds "uid:N" of this process's user.
    void AddOwnUid();
    // What a refused certificate called itself, for the log: its CN and SANs.
    static std::string Names(X509 *cert);

private:
    std::shared_ptr<const std::set<std::string>> Current() const;

    mutable std::mutex mutex_;
    std::shared_ptr<const std::set<std::string>> names_ = std::make_shared<std::set<std::string>>();
};

} // namespace station::serve

#endif
