// Opening a journal by its spec, and the station's defaults for it.
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <set>

#include "text.h"
#include "journal.h"
#include "store.h"
#include "log_key.h"
#include "verify.h"

namespace station::journal {
namespace {

bool StartsWith(const std::string &text, const char *prefix)
{
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

std::string Sha256Hex(const std::vector<uint8_t> &bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr) != 1)
        return "";
    return text::ToHex(digest, len);
}

class StoreJournal : public Journal {
public:
    StoreJournal(std::unique_ptr<Store> store, std::string node,
                 std::shared_ptr<const LogSigner> logKey)
        : store_(std::move(store)), node_(std::move(node)), logKey_(std::move(logKey))
    {
    }
    bool Append(const std::vector<Entry> &entries, std::string *error, uint64_t *lastSeq) override
    {
        if (!logKey_)
            return store_->Append(node_, entries, error, nullptr, lastSeq);
        return store_->Append(
            node_, entries, error,
            [this](uint64_t size, const tlog::Hash &root, std::string *note) {
                return CheckpointNote(*logKey_, node_, size, root, note);
            },
            lastSeq);
    }
    // Only this node's records, and only when its whole chain holds up to its head: a record
    // that the chain does not vouch for gives no proof out.
    bool SignedLines(const std::string &batchId, std::map<uint64_t, std::vector<uint8_t>> *proofs,
                     std::string *error) override
    {
        ChainCheck chain;
        std::vector<Head> heads;
        std::map<uint64_t, std::vector<uint8_t>> found;
        std::string badProof;
        Filter filter;
        filter.node = node_;
        bool read = store_->Snapshot(
            [&](std::string *why) {
                return store_->Scan(
                           filter,
                           [&](const Record &r) {
                               chain.Add(r);
                               if (r.entry.batchId != batchId || !r.entry.isSigned)
                                   return true;
                               if (Sha256Hex(r.entry.proof) != r.entry.proofSha256 &&
                                   badProof.empty())
                                   badProof = "line " + std::to_string(r.entry.line);
                               found.emplace(r.entry.line, r.entry.proof);
                               return true;
                           },
                           why) &&
                       store_->Heads(&heads, why);
            },
            error);
        if (!read)
            return false;
        std::optional<Finding> finding = chain.Result();
        const Head *head = nullptr;
        for (const Head &h : heads)
            head = h.node == node_ ? &h : head;
        if (!finding && head != nullptr)
            finding = CheckHead(chain, *head, true);
        if (!finding && head == nullptr && chain.Last() != 0)
            finding = MissingHead(chain);
        if (finding) {
            *error = "node " + node_ + ": seq " + std::to_string(finding->seq) + " " +
                     BreachName(finding->breach) + ": " + finding->detail +
                     " (run `prodline journal verify`)";
            return false;
        }
        if (!badProof.empty()) {
            *error = badProof + ": the stored proof does not match its proof_sha256 (the journal "
                                "was altered; run `prodline journal verify`)";
            return false;
        }
        proofs->swap(found);
        return true;
    }
    bool HeldAsSigned(const std::string &batchId, size_t *lines, std::string *error) override
    {
        std::vector<Entry> entries;
        if (!store_->SignedLines(batchId, &entries, error))
            return false;
        std::set<uint64_t> distinct;
        for (const Entry &entry : entries)
            distinct.insert(entry.line);
        *lines = distinct.size();
        return true;
    }

private:
    std::unique_ptr<Store> store_;
    std::string node_;
    std::shared_ptr<const LogSigner> logKey_;
};

// An absolute directory from the environment, or empty.
std::string AbsoluteEnv(const char *name)
{
    const char *value = std::getenv(name);
    return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

} // namespace

std::unique_ptr<Store> OpenStore(const std::string &spec, bool create, std::string *error)
{
    if (StartsWith(spec, "sqlite:"))
        return OpenSqliteStore(spec.substr(7), create, error);
    if (StartsWith(spec, "postgresql://") || StartsWith(spec, "postgres://")) {
#if PRODLINE_JOURNAL_WITH_POSTGRESQL
        return OpenPostgresStore(spec, error);
#else
        *error = "this build has no PostgreSQL journal (built without libpq)";
        return nullptr;
#endif
    }
    *error = "the journal " + text::Excerpt(ShownSpec(spec)) +
             " is neither sqlite:PATH nor a postgresql:// or postgres:// URI";
    return nullptr;
}

std::unique_ptr<Journal> OpenJournal(const std::string &spec, const std::string &station,
                                     std::string *error, std::shared_ptr<const LogSigner> logKey)
{
    if (!ValidNode(station)) {
        *error = "the station name " + text::Excerpt(station) +
                 " must be 1 to 64 letters, digits, '.', '_' or '-'";
        return nullptr;
    }
    std::unique_ptr<Store> store = OpenStore(spec, true, error);
    if (!store || !store->Migrate(error))
        return nullptr;
    return std::make_unique<StoreJournal>(std::move(store), station, std::move(logKey));
}

bool JournalTimeoutMs(int *ms, std::string *error)
{
    constexpr int kDefaultMs = 30000, kMaxMs = 3600000;
    const char *text = std::getenv("PRODLINE_JOURNAL_TIMEOUT_MS");
    if (text == nullptr || text[0] == '\0') {
        *ms = kDefaultMs;
        return true;
    }
    long value = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9' || value > kMaxMs) {
            value = 0;
            break;
        }
        value = value * 10 + (*p - '0');
    }
    if (value < 1 || value > kMaxMs) {
        *error = "PRODLINE_JOURNAL_TIMEOUT_MS " + text::Excerpt(text) + " is not 1 to " +
                 std::to_string(kMaxMs) + " milliseconds";
        return false;
    }
    *ms = int(value);
    return true;
}

namespace {

// Where text[at] starts a value that is a password: after "password=" in a query or a
// conninfo string ("password = 'x'" too), or the user's password in a URI's authority.
size_t PasswordEnd(const std::string &text, size_t at)
{
    if (text[at] == '\'') {
        size_t i = at + 1;
        while (i < text.size() && text[i] != '\'')
            i += text[i] == '\\' ? 2 : 1;
        return std::min(i + 1, text.size());
    }
    size_t end = text.find_first_of(" &#", at);
    return end == std::string::npos ? text.size() : end;
}

} // namespace

std::string ShownSpec(const std::string &spec)
{
    std::string shown = spec;
    // A URI's "scheme://user:password@host": the authority ends at the first '/', '?' or '#'.
    size_t scheme = shown.find("://");
    if (scheme != std::string::npos) {
        size_t start = scheme + 3;
        size_t end = shown.find_first_of("/?#", start);
        size_t at = shown.rfind('@', end == std::string::npos ? shown.size() : end);
        size_t colon = shown.find(':', start);
        if (at != std::string::npos && at >= start && colon != std::string::npos && colon < at)
            shown.replace(colon + 1, at - colon - 1, "***");
    }
    // Every "password" key, however spaced and quoted.
    for (size_t key = 0; (key = shown.find("password", key)) != std::string::npos;) {
        size_t i = key + 8;
        while (i < shown.size() && shown[i] == ' ')
            ++i;
        if (i < shown.size() && shown[i] == '=') {
            ++i;
            while (i < shown.size() && shown[i] == ' ')
                ++i;
            size_t end = i < shown.size() ? PasswordEnd(shown, i) : i;
            shown.replace(i, end - i, "***");
            i += 3;
        }
        key = i;
    }
    return shown;
}

std::string DefaultJournalSpec()
{
    std::string state = AbsoluteEnv("XDG_STATE_HOME");
    if (state.empty()) {
        std::string home = AbsoluteEnv("HOME");
        if (home.empty())
            return {};
        state = home + "/.local/state";
    }
    return "sqlite:" + state + "/prodline/journal.sqlite";
}

std::string ChosenJournalSpec(const std::string &given)
{
    if (!given.empty())
        return given;
    const char *env = std::getenv("PRODLINE_JOURNAL");
    if (env != nullptr && env[0] != '\0')
        return env;
    return DefaultJournalSpec();
}

std::string DefaultStation()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return "station";
    return name;
}

std::string BatchId(const std::string &inputSha256, const std::string &keyFingerprint,
                    const std::string &profile, const std::string &word)
{
    std::string bound;
    for (const std::string *field : {&inputSha256, &keyFingerprint, &profile, &word}) {
        uint32_t n = uint32_t(field->size());
        for (int shift = 24; shift >= 0; shift -= 8)
            bound += char(uint8_t(n >> shift));
        bound += *field;
    }
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(bound.data(), bound.size(), digest, &len, EVP_sha256(), nullptr) != 1)
        return {};
    // 128 bits: as unique as the inputs it binds, and short enough to read.
    return text::ToHex(digest, 16);
}

} // namespace station::journal
