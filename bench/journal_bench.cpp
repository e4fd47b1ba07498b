// The station's signing with its journal beside the same signing without, timed in turns in
// each repetition. The station's own batch signing (station/sign_batch) signs a batch file on
// as many threads, each with a signer of its own; its writer records each group of lines
// finished in input order in the journal as one transaction (SQLite, or PostgreSQL when
// PRODLINE_BENCH_JOURNAL_PG names a database), then writes the proofs out, to /dev/null here.
// The thread counts are 1, 8 and the CPUs this run may use. With a log key, each group is also
// signed as a checkpoint in its transaction. Beside them, at a million records: what a proof
// and a consistency proof read and compute, and a verify's added memory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "station/journal/journal.h"
#include "station/journal/store.h"
#include "station/journal/verify.h"
#include "station/tlog/note.h"
#include "station/keys/sign_key.h"
#include "station/sign_batch.h"

namespace {

using station::Bytes;

constexpr int kBatchLines = 1024;
constexpr const char *kWord = "MMIAUTOV1";

int UsableCpus()
{
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

std::string Sha256Hex(const Bytes &bytes)
{
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < len; ++i) {
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 15];
    }
    return hex;
}

// A station key in a PEM file, and the journal's SQLite file, in a directory of their own.
struct Bench {
    std::string dir, keyPath;
    std::unique_ptr<station::KeySource> key;

    Bench()
    {
        char path[] = "/tmp/prodline-journal-bench-XXXXXX";
        if (mkdtemp(path) == nullptr)
            return;
        dir = path;
        keyPath = dir + "/station.pem";
        EVP_PKEY *pkey = EVP_RSA_gen(2048);
        std::FILE *file = std::fopen(keyPath.c_str(), "w");
        bool written = pkey != nullptr && file != nullptr &&
                       PEM_write_PrivateKey(file, pkey, nullptr, nullptr, 0, nullptr, nullptr) == 1;
        if (file != nullptr)
            written = std::fclose(file) == 0 && written;
        EVP_PKEY_free(pkey);
        station::KeyOptions opts;
        opts.key = keyPath;
        station::Problem problem;
        if (written)
            key = station::OpenKey(opts, &problem);
    }
    ~Bench()
    {
        if (!dir.empty() && std::system(("rm -rf " + dir).c_str()) != 0)
            std::fprintf(stderr, "cannot remove %s\n", dir.c_str());
    }
};

Bench &TheBench()
{
    static Bench bench;
    return bench;
}

// A batch file of n device lines, made once for each n.
std::string BatchFile(int n)
{
    std::string path = TheBench().dir + "/batch-" + std::to_string(n);
    if (access(path.c_str(), R_OK) == 0)
        return path;
    std::FILE *file = std::fopen(path.c_str(), "w");
    for (int i = 0; file != nullptr && i < n; ++i)
        std::fprintf(file, "a1b2%06x 0102\n", unsigned(i));
    return file != nullptr && std::fclose(file) == 0 ? path : "";
}

// One batch of n lines through the station's own batch signing, its output to /dev/null:
// false when a line failed to sign or the journal refused a run.
bool SignBatch(station::KeySource &key, station::journal::Journal *journal, int threads, int n)
{
    std::string path = BatchFile(n);
    int in = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    station::BatchOptions opts;
    opts.word = kWord;
    opts.threads = unsigned(threads);
    opts.record.batchId = "bench";
    opts.record.profile = "pss";
    opts.record.word = kWord;
    opts.record.keyFingerprint = std::string(64, 'f');
    opts.record.keyRef = "/station/key.pem";
    station::BatchStreams io;
    io.in = in;
    io.out = out;
    io.notes = {stderr, [](const std::string &reason) { return "bench: " + reason; }};
    io.journal = journal;
    bool ok = in >= 0 && out >= 0 && station::SignBatch(key, opts, io);
    if (in >= 0)
        close(in);
    if (out >= 0)
        close(out);
    return ok;
}

// The lines of one batch: enough that its last group's commit is a small part of it, and more
// with more threads, so that each has lines to sign.
int BatchLines(int threads) { return std::max(kBatchLines, 256 * threads); }

double Ns(std::chrono::steady_clock::duration d)
{
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

// The batch with the journal of spec (with logKey, a checkpoint signed per group) beside the
// same batch without a journal, in the same repetition: each iteration signs one, the other,
// the other again and the one again, so that both meet the same spells of this shared machine.
// Reports each one's time per proof ("figure_ns", "peer_ns") and their ratio ("ratio").
void Paired(benchmark::State &state, const std::string &spec, bool logKey = false)
{
    int threads = int(state.range(0));
    Bench &bench = TheBench();
    std::unique_ptr<station::journal::Journal> journal;
    std::string error = bench.key ? "" : "no key";
    if (bench.key) {
        static tlog::SignerKey key;
        static const bool made = tlog::GenerateKey("bench.example", tlog::kEd25519, &key);
        journal = station::journal::OpenJournal(
            spec, "bench-" + std::to_string(threads) + (logKey ? "-logged" : ""), &error,
            logKey && made ? station::FileLogSigner(key) : nullptr);
    }
    if (!journal) {
        state.SkipWithError(("cannot start: " + error).c_str());
        return;
    }
    const int lines = BatchLines(threads);
    std::chrono::steady_clock::duration with{}, without{};
    bool ok = true;
    auto timed = [&](station::journal::Journal *j, std::chrono::steady_clock::duration *sum) {
        auto start = std::chrono::steady_clock::now();
        ok = SignBatch(*bench.key, j, threads, lines) && ok;
        *sum += std::chrono::steady_clock::now() - start;
    };
    for (auto _ : state) {
        timed(journal.get(), &with);
        timed(nullptr, &without);
        timed(nullptr, &without);
        timed(journal.get(), &with);
    }
    if (!ok)
        state.SkipWithError("a line failed to sign or to be recorded");
    const double proofs = 2.0 * double(state.iterations()) * lines;
    state.counters["figure_ns"] = Ns(with) / proofs;
    state.counters["peer_ns"] = Ns(without) / proofs;
    state.counters["ratio"] = Ns(with) / std::max(Ns(without), 1.0);
    state.SetItemsProcessed(int64_t(2 * proofs));
}

std::string SqliteSpec() { return "sqlite:" + TheBench().dir + "/journal.sqlite"; }

void BM_SqliteJournal(benchmark::State &state) { Paired(state, SqliteSpec()); }
void BM_SqliteLogged(benchmark::State &state) { Paired(state, SqliteSpec(), true); }
void BM_PostgresJournal(benchmark::State &state)
{
    Paired(state, std::getenv("PRODLINE_BENCH_JOURNAL_PG"));
}
void BM_PostgresLogged(benchmark::State &state)
{
    Paired(state, std::getenv("PRODLINE_BENCH_JOURNAL_PG"), true);
}

// A node of a million records in an SQLite journal of its own, appended in runs of 10000.
constexpr uint64_t kLogRecords = 1000000;

station::journal::Store *MillionRecords()
{
    static std::unique_ptr<station::journal::Store> store = [] {
        std::string error;
        std::string spec = "sqlite:" + TheBench().dir + "/million.sqlite";
        auto s = station::journal::OpenStore(spec, true, &error);
        if (!s || !s->Migrate(&error))
            return std::unique_ptr<station::journal::Store>();
        for (uint64_t first = 1; first <= kLogRecords; first += 10000) {
            std::vector<station::journal::Entry> entries(10000);
            for (uint64_t i = 0; i < entries.size(); ++i) {
                station::journal::Entry &e = entries[i];
                e.batchId = "million";
                e.line = first + i;
                e.profile = "pss";
                e.word = kWord;
                e.hun = {0xa1, uint8_t(i >> 8), uint8_t(i)};
                e.decode = {0x01};
                e.keyFingerprint = std::string(64, 'f');
                e.isSigned = true;
                e.proof = Bytes(284, uint8_t(i));
                e.proofSha256 = Sha256Hex(e.proof);
            }
            if (!s->Append("n", entries, &error))
                return std::unique_ptr<station::journal::Store>();
        }
        return s;
    }();
    return store.get();
}

tlog::HashReader Reader(station::journal::Store &store)
{
    return [&store](const std::vector<tlog::Subtree> &at, std::vector<tlog::Hash> *hashes) {
        std::string error;
        return store.ReadTree("n", at, hashes, &error);
    };
}

// What `journal prove` reads and computes: the record, and its path in the million's tree.
void BM_Prove(benchmark::State &state)
{
    station::journal::Store *store = MillionRecords();
    if (store == nullptr) {
        state.SkipWithError("cannot make the million records");
        return;
    }
    uint64_t seq = 1;
    for (auto _ : state) {
        seq = (seq * 7919 + 104729) % kLogRecords + 1;
        station::journal::Filter filter;
        filter.node = "n";
        filter.seq = seq;
        std::string error;
        bool found = false;
        std::vector<tlog::Hash> path;
        bool ok =
            store->Scan(
                filter, [&](const station::journal::Record &) { return found = true; }, &error) &&
            found && tlog::InclusionProof(seq - 1, kLogRecords, Reader(*store), &path);
        if (!ok)
            state.SkipWithError("a proof failed");
        benchmark::DoNotOptimize(path.data());
    }
}

// What `journal consistency` computes: the old tree's hash and the proof to the million.
void BM_Consistency(benchmark::State &state)
{
    station::journal::Store *store = MillionRecords();
    if (store == nullptr) {
        state.SkipWithError("cannot make the million records");
        return;
    }
    uint64_t old = 1;
    for (auto _ : state) {
        old = (old * 7919 + 104729) % kLogRecords + 1;
        tlog::Hash root{};
        std::vector<tlog::Hash> proof;
        if (!tlog::TreeHash(old, Reader(*store), &root) ||
            !tlog::ConsistencyProof(old, kLogRecords, Reader(*store), &proof))
            state.SkipWithError("a proof failed");
        benchmark::DoNotOptimize(proof.data());
    }
}

// The peak resident memory a verify of the million adds, in a child of its own (its pages
// before it began subtracted), and how long it takes.
long HighWaterKb()
{
    std::FILE *status = std::fopen("/proc/self/status", "r");
    char line[256];
    long kb = -1;
    while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr)
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1)
            break;
    if (status != nullptr)
        std::fclose(status);
    return kb;
}

void BM_Verify(benchmark::State &state)
{
    station::journal::Store *store = MillionRecords();
    if (store == nullptr) {
        state.SkipWithError("cannot make the million records");
        return;
    }
    for (auto _ : state) {
        int pipe[2];
        if (::pipe(pipe) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        pid_t pid = fork();
        if (pid == 0) {
            long before = HighWaterKb();
            std::string error;
            auto own = station::journal::OpenStore("sqlite:" + TheBench().dir + "/million.sqlite",
                                                   false, &error);
            std::vector<station::journal::NodeVerdict> verdicts;
            bool ok = own && station::journal::VerifyJournal(*own, {}, &verdicts, &error) &&
                      verdicts.size() == 1 && !verdicts[0].finding;
            long added = ok ? HighWaterKb() - before : -1;
            _exit(write(pipe[1], &added, sizeof added) == sizeof added ? 0 : 1);
        }
        close(pipe[1]);
        long added = -1;
        bool read = ::read(pipe[0], &added, sizeof added) == sizeof added;
        close(pipe[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        if (!read || added < 0) {
            state.SkipWithError("verify failed");
            return;
        }
        state.counters["added_rss_mb"] = double(added) / 1024;
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kLogRecords));
}

void ThreadCounts(benchmark::internal::Benchmark *bench)
{
    bench->ArgName("threads")->Arg(1)->Arg(8);
    if (UsableCpus() > 1 && UsableCpus() != 8)
        bench->Arg(UsableCpus());
    bench->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_SqliteJournal)
    ->Name("Journal/sign pss, SQLite journal beside no journal")
    ->Apply(ThreadCounts);
BENCHMARK(BM_SqliteLogged)
    ->Name("Journal/sign pss, SQLite journal, a checkpoint per group beside no journal")
    ->Apply(ThreadCounts);
BENCHMARK(BM_Prove)->Name("Journal/prove at 1000000 records")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Consistency)
    ->Name("Journal/consistency at 1000000 records")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Verify)
    ->Name("Journal/verify of 1000000 records")
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// The PostgreSQL figures only where a database is named: no error in the report elsewhere.
const bool g_postgresRegistered = [] {
    const char *uri = std::getenv("PRODLINE_BENCH_JOURNAL_PG");
    if (uri == nullptr || uri[0] == '\0')
        return false;
    benchmark::RegisterBenchmark("Journal/sign pss, PostgreSQL journal beside no journal",
                                 BM_PostgresJournal)
        ->Apply(ThreadCounts);
    benchmark::RegisterBenchmark(
        "Journal/sign pss, PostgreSQL journal, a checkpoint per group beside no journal",
        BM_PostgresLogged)
        ->Apply(ThreadCounts);
    return true;
}();

} // namespace
