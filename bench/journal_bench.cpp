// The station's signing with its journal against the same signing without: proofs per second.
// Workers sign lines on as many threads, each with a signer of its own; one writer takes each
// run of lines finished in input order, records it in the journal as one transaction (SQLite,
// or PostgreSQL when PRODLINE_BENCH_JOURNAL_PG names a database), then writes the proofs out.
// The thread counts are 1 and the CPUs this run may use.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "station/journal/journal.h"
#include "station/keys/sign_key.h"
#include "station/sign_proof.h"

namespace {

using tool::Bytes;

constexpr int kProofsPerThread = 1024; // per iteration: a batch long enough to reach its pace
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
    std::unique_ptr<tool::KeySource> key;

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
        tool::KeyOptions opts;
        opts.key = keyPath;
        tool::KeyProblem problem;
        if (written)
            key = tool::OpenKey(opts, &problem);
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

// One batch of n lines: false when a line failed to sign or the journal refused a run.
bool SignBatch(tool::KeySource &key, tool::journal::Journal *journal, int threads, int n,
               std::FILE *sink)
{
    std::vector<Bytes> proofs(static_cast<size_t>(n));
    std::vector<char> done(size_t(n), 0);
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::condition_variable finished;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            std::string why;
            std::unique_ptr<tool::Signer> signer = key.NewSigner(&why);
            for (int i; (i = next++) < n;) {
                Bytes plaintext = {0x01, 0x02, 0xa1, 0xb2, uint8_t(i), 0, 0, 0, 0};
                Bytes signature, proof;
                bool ok = signer &&
                          signer->SignPss(tool::PssMessage(kWord, plaintext), &signature).empty() &&
                          tool::MakeBlob(kWord, plaintext, signature, &proof).empty();
                failed = failed || !ok;
                std::lock_guard<std::mutex> lock(mutex);
                proofs[size_t(i)] = std::move(proof);
                done[size_t(i)] = 1;
                finished.notify_one();
            }
        });
    bool ok = true;
    for (int written = 0; written < n;) {
        int end = written;
        {
            std::unique_lock<std::mutex> lock(mutex);
            finished.wait(lock, [&] { return done[size_t(written)] != 0; });
            while (end < n && done[size_t(end)] != 0)
                ++end;
        }
        if (journal != nullptr) {
            std::vector<tool::journal::Entry> entries;
            for (int i = written; i < end; ++i) {
                tool::journal::Entry e;
                e.batchId = "bench";
                e.line = uint64_t(i + 1);
                e.profile = "pss";
                e.word = kWord;
                e.hun = {0xa1, 0xb2, uint8_t(i)};
                e.decode = {0x01, 0x02};
                e.keyFingerprint = std::string(64, 'f');
                e.keyRef = "/station/key.pem";
                e.isSigned = true;
                e.proofSha256 = Sha256Hex(proofs[size_t(i)]);
                e.proof = proofs[size_t(i)];
                entries.push_back(std::move(e));
            }
            std::string error;
            ok = journal->Append(entries, &error) && ok;
        }
        for (int i = written; i < end; ++i)
            std::fwrite(proofs[size_t(i)].data(), 1, proofs[size_t(i)].size(), sink);
        written = end;
    }
    for (std::thread &worker : workers)
        worker.join();
    return ok && !failed;
}

// spec: the journal, or empty for none.
void Run(benchmark::State &state, const std::string &spec)
{
    int threads = int(state.range(0));
    Bench &bench = TheBench();
    std::unique_ptr<tool::journal::Journal> journal;
    std::string error = bench.key ? "" : "no key";
    if (bench.key && !spec.empty())
        journal = tool::journal::OpenJournal(spec, "bench-" + std::to_string(threads), &error);
    std::FILE *sink = std::fopen("/dev/null", "w");
    if (!bench.key || (!spec.empty() && !journal) || sink == nullptr) {
        if (sink != nullptr)
            std::fclose(sink);
        state.SkipWithError(("cannot start: " + error).c_str());
        return;
    }
    bool ok = true;
    for (auto _ : state)
        ok = SignBatch(*bench.key, journal.get(), threads, kProofsPerThread * threads, sink) && ok;
    std::fclose(sink);
    if (!ok)
        state.SkipWithError("a line failed to sign or to be recorded");
    state.SetItemsProcessed(state.iterations() * kProofsPerThread * threads);
}

void BM_NoJournal(benchmark::State &state) { Run(state, ""); }

void BM_SqliteJournal(benchmark::State &state)
{
    Run(state, "sqlite:" + TheBench().dir + "/journal.sqlite");
}

void BM_PostgresJournal(benchmark::State &state)
{
    const char *uri = std::getenv("PRODLINE_BENCH_JOURNAL_PG");
    Run(state, uri != nullptr ? uri : "");
}

void ThreadCounts(benchmark::internal::Benchmark *bench)
{
    bench->ArgName("threads")->Arg(1);
    if (UsableCpus() > 1)
        bench->Arg(UsableCpus());
    bench->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_NoJournal)->Name("Journal/sign pss, no journal")->Apply(ThreadCounts);
BENCHMARK(BM_SqliteJournal)->Name("Journal/sign pss, SQLite journal")->Apply(ThreadCounts);

// The PostgreSQL figures only where a database is named: no error in the report elsewhere.
const bool g_postgresRegistered = [] {
    const char *uri = std::getenv("PRODLINE_BENCH_JOURNAL_PG");
    if (uri == nullptr || uri[0] == '\0')
        return false;
    benchmark::RegisterBenchmark("Journal/sign pss, PostgreSQL journal", BM_PostgresJournal)
        ->Apply(ThreadCounts);
    return true;
}();

} // namespace
