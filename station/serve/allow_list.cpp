/*
 * Decides whether a peer is on a list of names read from a file, by its certificate or by its user
 * and group ids. Load and AddOwnUid build a new set and swap it in under the mutex, never changing
 * one already published. Lookups take a snapshot through Current and search it without the lock,
 * so a reload does not disturb a check under way. The Allowed methods return the entry that
 * matched, or an empty string for none.
 */
#include "station/serve/allow_list.h"

#include <openssl/x509v3.h>

#include <unistd.h>

#include <fstream>
#include <vector>

namespace station::serve {
namespace {

// The subject's CN, then each DNS, email and URI SAN.
std::vector<std::string> CertNames(X509 *cert)
{
    std::vector<std::string> names;
    X509_NAME *subject = X509_get_subject_name(cert);
    // Searching from -1 starts at the first entry, so only the first CN of a subject is taken.
    int at = subject ? X509_NAME_get_index_by_NID(subject, NID_commonName, -1) : -1;
    if (at >= 0) {
        ASN1_STRING *cn = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at));
        names.emplace_back(reinterpret_cast<const char *>(ASN1_STRING_get0_data(cn)),
                           size_t(ASN1_STRING_length(cn)));
    }
    auto *sans = static_cast<GENERAL_NAMES *>(
        X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    // sans is null when the certificate has no such extension; the loop is then skipped, and
    // freeing null does nothing.
    for (int i = 0; sans && i < sk_GENERAL_NAME_num(sans); ++i) {
        const GENERAL_NAME *name = sk_GENERAL_NAME_value(sans, i);
        // These three kinds keep their text in d.ia5; other kinds use other members of the union.
        if (name->type == GEN_DNS || name->type == GEN_EMAIL || name->type == GEN_URI) {
            ASN1_IA5STRING *text = name->d.ia5;
            names.emplace_back(reinterpret_cast<const char *>(ASN1_STRING_get0_data(text)),
                               size_t(ASN1_STRING_length(text)));
        }
    }
    GENERAL_NAMES_free(sans);
    // A name with a zero byte inside would match a shorter listed name: none is taken.
    std::vector<std::string> kept;
    for (std::string &name : names)
        if (name.find('\0') == std::string::npos)
            kept.push_back(std::move(name));
    return kept;
}

// Strips carriage returns too, so a list with CRLF line ends gives the same names.
std::string Trimmed(const std::string &text)
{
    size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos)
        return "";
    size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

} // namespace

bool AllowList::Load(const std::string &path, std::string *error)
{
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read the allow-list " + path;
        return false;
    }
    auto names = std::make_shared<std::set<std::string>>();
    std::string line;
    while (std::getline(in, line)) {
        // Cuts the comment before trimming: "  build-host # lab" gives "build-host". Without a
        // '#', find returns npos and the whole line stays.
        line = Trimmed(line.substr(0, line.find('#')));
        if (!line.empty())
            names->insert(line);
    }
    // Tells a read error from the plain end of the file. Returning here leaves the former list in
    // force.
    if (in.bad()) {
        *error = "cannot read the allow-list " + path;
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces the whole set, including an entry that AddOwnUid put there earlier.
    names_ = std::move(names);
    return true;
}

void AllowList::AddOwnUid()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Works on a copy, since other threads may still be reading the present set.
    auto names = std::make_shared<std::set<std::string>>(*names_);
    names->insert("uid:" + std::to_string(getuid()));
    names_ = std::move(names);
}

std::shared_ptr<const std::set<std::string>> AllowList::Current() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return names_;
}

std::string AllowList::Allowed(X509 *cert) const
{
    auto names = Current();
    for (const std::string &name : CertNames(cert))
        if (names->count(name) != 0)
            return name;
    return "";
}

// The entries have the form "uid:1000" and "gid:100". The user is tried first, so its entry is
// returned when both are listed.
std::string AllowList::Allowed(uid_t uid, gid_t gid) const
{
    auto names = Current();
    std::string byUid = "uid:" + std::to_string(uid), byGid = "gid:" + std::to_string(gid);
    if (names->count(byUid) != 0)
        return byUid;
    return names->count(byGid) != 0 ? byGid : "";
}

// Joins the names with commas for display, in the order CertNames gives them: the CN, then the
// SANs.
std::string AllowList::Names(X509 *cert)
{
    std::string all;
    for (const std::string &name : CertNames(cert))
        all += (all.empty() ? "" : ",") + name;
    return all.empty() ? "(no name)" : all;
}

} // namespace station::serve
