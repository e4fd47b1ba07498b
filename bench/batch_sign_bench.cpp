// The station's batch signing (the tool's own code, with a PEM key and with a key in a
// SoftHSM2 token) beside OpenSSL signing the same messages with the same key on the same
// number of threads, each thread with a copy of the key of its own: proofs per second. The
// thread counts are 1 and the CPUs this run may use.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "station/sign_batch.h"
#include "station/keys/sign_key.h"
#include "station/sign_proof.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The work grows with the thread count: with 4 threads one iteration signs 32 * 4 = 128 proofs, so
// each thread's share stays the same from row to row.
constexpr int kProofsPerThread = 32; // per iteration
constexpr const char *kWord = "MMIAUTOV1";
constexpr const char *kSoftHsmModule = "/usr/lib/softhsm/libsofthsm2.so";

// Counts the CPUs in the process's affinity mask, not those of the machine, so a run under taskset
// gets only its own share. If the mask cannot be read, the answer is 1.
int UsableCpus()
{
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

bool WriteText(const std::string &path, const std::string &text)
{
    std::FILE *file = std::fopen(path.c_str(), "w");
    if (file == nullptr)
        return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose stands to the left of the && so that the file is closed even after a short write. It
    // also flushes the buffer, so its result is part of whether the text reached the file.
    return std::fclose(file) == 0 && ok;
}

// A station key in a PEM file of a directory of its own, the batch input of n devices, and
// a SoftHSM2 token holding the same key when SoftHSM2 is installed.
struct Station {
    std::string dir;
    std::string keyPath;
    std::string tokenUri; // empty without SoftHSM2
    Key key{nullptr, EVP_PKEY_free};
    // Set once the PEM file is written. A failure to make the token leaves it true, and the PEM
    // and OpenSSL rows still run.
    bool ready = false;

    Station()
    {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char path[] = "/tmp/prodline-batch-bench-XXXXXX";
        if (mkdtemp(path) == nullptr)
            return;
        dir = path;
        keyPath = dir + "/station.pem";
        key.reset(EVP_RSA_gen(2048));
        BIO *bio = BIO_new(BIO_s_mem());
        if (!key || bio == nullptr ||
            PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
            BIO_free(bio);
            return;
        }
        char *pem = nullptr;
        // The pointer leads into the BIO's own memory, which is why the text is copied into a
        // string before BIO_free.
        long pemLen = BIO_get_mem_data(bio, &pem);
        ready = WriteText(keyPath, std::string(pem, size_t(pemLen)));
        BIO_free(bio);
        if (ready)
            MakeToken();
    }

    // Each early return leaves tokenUri empty, and that is how the registration at the end of the
    // file learns that there is no token to measure.
    void MakeToken()
    {
        if (access(kSoftHsmModule, R_OK) != 0 || std::system("command -v softhsm2-util "
                                                             ">/dev/null") != 0)
            return;
        std::string tokens = dir + "/tokens", conf = dir + "/softhsm2.conf";
        std::string command = "mkdir -p " + tokens +
                              " && softhsm2-util --init-token --free "
                              "--label bench --pin 2468 --so-pin 1357 >/dev/null && "
                              "softhsm2-util --import " +
                              keyPath +
                              " --token bench --label k "
                              "--id 01 --pin 2468 >/dev/null";
        // The order matters: the configuration file and SOFTHSM2_CONF must exist before the
        // command runs, because softhsm2-util inherits the variable. The variable stays set in
        // this process for the module to find the same token directory later.
        if (!WriteText(conf, "directories.tokendir = " + tokens +
                                 "\nobjectstore.backend = file\nlog.level = ERROR\n") ||
            setenv("SOFTHSM2_CONF", conf.c_str(), 1) != 0 || !WriteText(dir + "/pin", "2468\n") ||
            std::system(command.c_str()) != 0)
            return;
        tokenUri = "pkcs11:token=bench;object=k?module-path=" + std::string(kSoftHsmModule) +
                   "&pin-source=file:" + dir + "/pin";
    }

    ~Station()
    {
        // The check for an empty name covers a failed mkdtemp, after which there is nothing to
        // remove.
        if (!dir.empty() && std::system(("rm -rf " + dir).c_str()) != 0)
            std::fprintf(stderr, "cannot remove %s\n", dir.c_str());
    }
};

Station &TheStation()
{
    // Built on the first call, which comes from the initializer of g_tokenRegistered, before main.
    // Key generation and token setup therefore stay out of every timed loop.
    static Station station;
    return station;
}

// n device lines of one device unique number each.
std::string BatchInput(int n)
{
    std::string text;
    char line[32];
    for (int i = 0; i < n; ++i) {
        // For i = 10 the line is "a1b2000a 0102" and a newline, 14 characters. The mask keeps the
        // number at four digits, so lines repeat after 65536.
        std::snprintf(line, sizeof line, "a1b2%04x 0102\n", unsigned(i & 0xFFFF));
        text += line;
    }
    return text;
}

void RunBatch(benchmark::State &state, const std::string &keyText, station::Scheme scheme)
{
    int threads = int(state.range(0));
    Station &station = TheStation();
    station::KeyOptions keyOpts;
    keyOpts.key = keyText;
    keyOpts.scheme = scheme;
    station::Problem problem;
    std::unique_ptr<station::KeySource> key =
        station.ready ? station::OpenKey(keyOpts, &problem) : nullptr;
    int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (!key || sink < 0) {
        if (sink >= 0)
            close(sink);
        state.SkipWithError(("the key does not open: " + problem.reason).c_str());
        return;
    }
    station::BatchOptions opts;
    opts.scheme = scheme;
    opts.word = kWord;
    opts.threads = unsigned(threads);
    std::string input = BatchInput(kProofsPerThread * threads);
    int status = 0;
    int in = memfd_create("batch", MFD_CLOEXEC);
    if (in < 0 || write(in, input.data(), input.size()) != ssize_t(input.size()))
        status = 1;
    station::BatchStreams io;
    io.in = in;
    io.out = sink;
    io.notes = {stderr, [](const std::string &reason) { return "prodline: bench: " + reason; }};
    for (auto _ : state)
        status |= status == 0 && lseek(in, 0, SEEK_SET) == 0 && station::SignBatch(*key, opts, io)
                      ? 0
                      : 1;
    if (in >= 0)
        close(in);
    close(sink);
    if (status != 0)
        state.SkipWithError("the batch failed");
    state.SetItemsProcessed(state.iterations() * kProofsPerThread * threads);
}

void BM_BatchPem(benchmark::State &state)
{
    RunBatch(state, TheStation().keyPath, station::Scheme::kPss);
}

void BM_BatchToken(benchmark::State &state)
{
    RunBatch(state, TheStation().tokenUri, station::Scheme::kPss);
}

bool SignPss(EVP_PKEY *key, const Bytes &message, Bytes *signature)
{
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    EVP_PKEY_CTX *pctx = nullptr;
    // Goes in as the room in the buffer and comes out as the length written. A 2048-bit RSA key
    // needs 256 bytes, the size that the caller provides.
    size_t len = signature->size();
    // The && chain stops at the first failing step. pctx belongs to md, so freeing md is enough on
    // every path. The padding mode is set first because the MGF1 digest and the salt length apply
    // to PSS.
    bool ok = md != nullptr && EVP_DigestSignInit(md, &pctx, EVP_sha256(), nullptr, key) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
              EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha256()) == 1 &&
              EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, 32) == 1 &&
              EVP_DigestSign(md, signature->data(), &len, message.data(), message.size()) == 1;
    EVP_MD_CTX_free(md);
    return ok;
}

// OpenSSL alone: the same number of signatures of the same messages, on as many threads.
void BM_OpenSsl(benchmark::State &state)
{
    int threads = int(state.range(0));
    Station &station = TheStation();
    if (!station.ready) {
        state.SkipWithError("no key");
        return;
    }
    Bytes plaintext = {0x01, 0x02, 0xA1, 0xB2, 0x00, 0x00, 0x00, 0x00, 0x00};
    Bytes message = station::PssMessage(kWord, plaintext);
    bool ok = true;
    for (auto _ : state) {
        std::vector<std::thread> workers;
        std::vector<char> results(size_t(threads), 1);
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                Key copy(EVP_PKEY_dup(station.key.get()), EVP_PKEY_free);
                Bytes signature(256);
                for (int i = 0; i < kProofsPerThread && copy; ++i)
                    results[size_t(t)] &= char(SignPss(copy.get(), message, &signature));
                results[size_t(t)] &= char(copy != nullptr);
            });
        for (std::thread &worker : workers)
            worker.join();
        for (char result : results)
            ok &= result != 0;
    }
    if (!ok)
        state.SkipWithError("OpenSSL failed to sign");
    state.SetItemsProcessed(state.iterations() * kProofsPerThread * threads);
}

void ThreadCounts(benchmark::internal::Benchmark *bench)
{
    bench->ArgName("threads")->Arg(1);
    // With a single usable CPU the second argument would only repeat the row for 1 thread.
    if (UsableCpus() > 1)
        bench->Arg(UsableCpus());
    // The signing happens on other threads, whose CPU time the benchmark's own thread does not
    // show, so rates are taken from wall-clock time.
    bench->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_BatchPem)->Name("BatchSign/prodline sign pss --batch")->Apply(ThreadCounts);
BENCHMARK(BM_OpenSsl)->Name("BatchSign/OpenSSL EVP_DigestSign")->Apply(ThreadCounts);

// The token's figures only where SoftHSM2 is installed: no error in the report elsewhere.
const bool g_tokenRegistered = [] {
    if (TheStation().tokenUri.empty())
        return false;
    benchmark::RegisterBenchmark("BatchSign/prodline sign pss --batch, SoftHSM2", BM_BatchToken)
        ->Apply(ThreadCounts);
    return true;
}();

} // namespace
