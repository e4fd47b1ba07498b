// Opening a journal by its spec, and the station's defaults for it.
#include <openssl/evp.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "command.h"
#include "journal.h"
#include "store.h"

namespace tool::journal {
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
    return ToHex(digest, len);
}

class StoreJournal : public Journal {
public:
    StoreJournal(std::unique_ptr<Store> store, std::string node)
        : store_(std::move(store)), node_(std::move(node))
    {
    }
    bool Append(const std::vector<Entry> &entries, std::string *error) override
    {
        return store_->Append(node_, entries, error);
    }
    bool SignedLines(const std::string &batchId, std::map<uint64_t, std::vector<uint8_t>> *proofs,
                     std::string *error) override
    {
        std::vector<Entry> entries;
        if (!store_->SignedLines(batchId, &entries, error))
            return false;
        for (Entry &entry : entries) {
            if (Sha256Hex(entry.proof) != entry.proofSha256) {
                *error = "line " + std::to_string(entry.line) +
                         ": the stored proof does not match its proof_sha256 (the journal was "
                         "altered; run `prodline journal verify`)";
                return false;
            }
            proofs->emplace(entry.line, std::move(entry.proof));
        }
        return true;
    }

private:
    std::unique_ptr<Store> store_;
    std::string node_;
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
    *error = "the journal " + Excerpt(spec) +
             " is neither sqlite:PATH nor a postgresql:// or postgres:// URI";
    return nullptr;
}

std::unique_ptr<Journal> OpenJournal(const std::string &spec, const std::string &station,
                                     std::string *error)
{
    if (!ValidNode(station)) {
        *error = "the station name " + Excerpt(station) +
                 " must be 1 to 64 letters, digits, '.', '_' or '-'";
        return nullptr;
    }
    std::unique_ptr<Store> store = OpenStore(spec, true, error);
    if (!store || !store->Migrate(error))
        return nullptr;
    return std::make_unique<StoreJournal>(std::move(store), station);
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
    return ToHex(digest, 16);
}

} // namespace tool::journal
