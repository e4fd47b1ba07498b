// The signing service beside the tool's own batch, both the built prodline with one station key
// and a SQLite journal each: proofs per second of 8 jigs over HTTPS with keep-alive against
// `prodline sign pss --batch -j 8`, the same number of proofs per run; and one jig's request,
// the 99th percentile of a run of them, against one signature of the same key plus 1 ms. Each
// once with the journals on the disk, as a station keeps them, and once on tmpfs, where a
// commit waits for no disk: what the disk costs each side.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "station/sign_proof.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kJigs = 8;
constexpr int kProofsPerJig = 32; // per run
constexpr int kLatencyRequests = 200;
constexpr const char *kWord = "MMIAUTOV1";

bool Run(const std::string &command) { return std::system(command.c_str()) == 0; }

// A station key, the line's CA with the station's and one jig's certificates, the service
// started on them, and the jigs' keep-alive connections to it.
struct Line {
    std::string dir, why;
    pid_t service = -1;
    int port = 0;
    std::vector<std::unique_ptr<httplib::SSLClient>> jigs;
    EVP_PKEY *key = nullptr;

    explicit Line(const std::string &base)
    {
        std::string pattern = base + "/prodline-serve-bench-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            why = "no temporary directory";
            return;
        }
        dir = pattern;
        if (!MakeFiles() || !Start())
            return;
        for (int i = 0; i < kJigs; ++i) {
            auto jig = std::make_unique<httplib::SSLClient>("127.0.0.1", port, dir + "/jig.pem",
                                                            dir + "/jig.key");
            jig->set_ca_cert_path(dir + "/ca.pem");
            jig->enable_server_certificate_verification(true);
            jig->set_keep_alive(true);
            jig->set_tcp_nodelay(true); // as curl does: the request's head and body at once
            auto res = jig->Get("/healthz");
            if (!res || res->status != 200) {
                why = "the service is not ready: " +
                      (res ? res->body : httplib::to_string(res.error()));
                return;
            }
            jigs.push_back(std::move(jig));
        }
    }

    bool MakeFiles()
    {
        const std::string d = dir;
        const std::string cert =
            " -days 2 -CA " + d + "/ca.pem -CAkey " + d + "/ca.key -CAcreateserial";
        bool made = Run("cd " + d +
                        " && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 "
                        "-out station-key.pem 2>/dev/null && "
                        "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=line-ca -days 2 "
                        "-keyout ca.key -out ca.pem 2>/dev/null && "
                        "openssl req -new -newkey rsa:2048 -nodes -subj /CN=station "
                        "-keyout tls.key -out tls.csr 2>/dev/null && "
                        "echo subjectAltName=DNS:localhost,IP:127.0.0.1 >tls.ext && "
                        "openssl x509 -req -in tls.csr -extfile tls.ext -out tls.pem" +
                        cert +
                        " 2>/dev/null && "
                        "openssl req -new -newkey rsa:2048 -nodes -subj /CN=jig -keyout jig.key "
                        "-out jig.csr 2>/dev/null && "
                        "openssl x509 -req -in jig.csr -out jig.pem" +
                        cert + " 2>/dev/null && echo jig >allow");
        std::FILE *file = made ? std::fopen((d + "/station-key.pem").c_str(), "r") : nullptr;
        key = file ? PEM_read_PrivateKey(file, nullptr, nullptr, nullptr) : nullptr;
        if (file != nullptr)
            std::fclose(file);
        std::ofstream batch(d + "/batch");
        for (int i = 0; i < kJigs * kProofsPerJig; ++i)
            batch << "a1b2" << std::hex << (0x1000 + i) << " 0102\n";
        batch.close();
        if (key == nullptr || !batch)
            why = "cannot make the station's files";
        return why.empty();
    }

    // The service as the station runs it, its limits out of the way of the figures.
    bool Start()
    {
        int ready[2];
        if (pipe(ready) != 0) {
            why = "no pipe";
            return false;
        }
        const std::string d = dir;
        std::vector<std::string> args = {PRODLINE_BENCH_TOOL,
                                         "station",
                                         "serve",
                                         "--station",
                                         "bench",
                                         "--listen",
                                         "127.0.0.1:0",
                                         "--tls-cert",
                                         d + "/tls.pem",
                                         "--tls-key",
                                         d + "/tls.key",
                                         "--client-ca",
                                         d + "/ca.pem",
                                         "--allow",
                                         d + "/allow",
                                         "--key",
                                         d + "/station-key.pem",
                                         "--journal",
                                         "sqlite:" + d + "/serve.sqlite",
                                         "--rate",
                                         "1000000",
                                         "--burst",
                                         "10000000",
                                         "--idle-timeout",
                                         "3600000"};
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ready[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, (d + "/serve.log").c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_addclose(&actions, ready[0]);
        int spawned = posix_spawn(&service, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(ready[1]);
        if (spawned != 0)
            service = -1;
        char text[128] = {};
        std::FILE *out = fdopen(ready[0], "r");
        bool listening = out != nullptr && std::fgets(text, sizeof text, out) != nullptr &&
                         std::sscanf(text, "listen=127.0.0.1:%d", &port) == 1;
        out != nullptr ? std::fclose(out) : close(ready[0]);
        if (!listening)
            why = "the service did not start (see " + d + "/serve.log)";
        return listening;
    }

    ~Line()
    {
        jigs.clear();
        if (service > 0 && kill(service, SIGTERM) == 0)
            waitpid(service, nullptr, 0);
        EVP_PKEY_free(key);
        if (!dir.empty() && why.empty() && !Run("rm -rf " + dir))
            std::fprintf(stderr, "cannot remove %s\n", dir.c_str());
    }
};

constexpr const char *kMemory = "/dev/shm";

Line &DiskLine()
{
    static Line line("/tmp");
    return line;
}

Line &MemoryLine()
{
    static Line line(kMemory);
    return line;
}

// One proof of jig's over its connection: false unless the answer is one.
bool SignOver(httplib::SSLClient &jig, int n)
{
    char body[160];
    std::snprintf(body, sizeof body,
                  "{\"profile\":\"pss\",\"hun\":\"a1b2%04x\",\"decode\":\"0102\",\"word\":\"%s\"}",
                  unsigned(n & 0xFFFF), kWord);
    auto res = jig.Post("/v1/sign", body, "application/json");
    return res && res->status == 200 && res->body.find("\"proof\"") != std::string::npos;
}

void BM_Https(benchmark::State &state, Line &(*of)())
{
    Line &line = of();
    if (!line.why.empty())
        return state.SkipWithError(line.why.c_str());
    bool ok = true;
    for (auto _ : state) {
        std::vector<std::thread> threads;
        std::vector<char> results(kJigs, 1);
        for (int j = 0; j < kJigs; ++j)
            threads.emplace_back([&, j] {
                for (int i = 0; i < kProofsPerJig; ++i)
                    results[size_t(j)] &= char(SignOver(*line.jigs[size_t(j)], j * 256 + i));
            });
        for (std::thread &t : threads)
            t.join();
        for (char r : results)
            ok &= r != 0;
    }
    if (!ok)
        state.SkipWithError("a request was not answered with a proof");
    state.SetItemsProcessed(state.iterations() * kJigs * kProofsPerJig);
}

// The tool's batch of as many lines, each run signed anew and recorded in its own journal.
void BM_CliBatch(benchmark::State &state, Line &(*of)())
{
    Line &line = of();
    if (!line.why.empty())
        return state.SkipWithError(line.why.c_str());
    const std::string command =
        std::string(PRODLINE_BENCH_TOOL) + " sign pss -q --batch " + line.dir + "/batch -j " +
        std::to_string(kJigs) + " --key " + line.dir + "/station-key.pem --word " + kWord +
        " --journal sqlite:" + line.dir + "/cli.sqlite --station cli --again >/dev/null 2>>" +
        line.dir + "/cli.log";
    bool ok = true;
    for (auto _ : state)
        ok = Run(command) && ok;
    if (!ok)
        state.SkipWithError("the batch failed");
    state.SetItemsProcessed(state.iterations() * kJigs * kProofsPerJig);
}

// Each run's time is the 99th percentile of kLatencyRequests requests, one after another.
void BM_RequestP99(benchmark::State &state, Line &(*of)())
{
    Line &line = of();
    if (!line.why.empty())
        return state.SkipWithError(line.why.c_str());
    bool ok = true;
    std::vector<double> seconds(kLatencyRequests), medians;
    for (auto _ : state) {
        for (int i = 0; i < kLatencyRequests; ++i) {
            auto start = Clock::now();
            ok = SignOver(*line.jigs.front(), i) && ok;
            seconds[size_t(i)] = std::chrono::duration<double>(Clock::now() - start).count();
        }
        std::sort(seconds.begin(), seconds.end());
        state.SetIterationTime(seconds[size_t(kLatencyRequests * 99 / 100 - 1)]);
        medians.push_back(seconds[kLatencyRequests / 2]);
    }
    // The median request beside the tail, to tell a slow path from a slow spell.
    if (!medians.empty()) {
        std::sort(medians.begin(), medians.end());
        state.counters["median_ms"] = medians[medians.size() / 2] * 1000;
    }
    if (!ok)
        state.SkipWithError("a request was not answered with a proof");
}

// Each run's time is one RSA-PSS signature of the proof's message with the station's key,
// plus 1 ms.
void BM_SignaturePlus1ms(benchmark::State &state, Line &(*of)())
{
    Line &line = of();
    if (!line.why.empty())
        return state.SkipWithError(line.why.c_str());
    std::vector<uint8_t> message =
        station::PssMessage(kWord, {0x01, 0x02, 0xA1, 0xB2, 0x10, 0x00, 0x00, 0x00, 0x00});
    std::vector<uint8_t> signature(EVP_PKEY_get_size(line.key));
    bool ok = true;
    for (auto _ : state) {
        auto start = Clock::now();
        EVP_MD_CTX *md = EVP_MD_CTX_new();
        EVP_PKEY_CTX *pctx = nullptr;
        size_t len = signature.size();
        ok = md != nullptr && EVP_DigestSignInit(md, &pctx, EVP_sha256(), nullptr, line.key) == 1 &&
             EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
             EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, 32) == 1 &&
             EVP_DigestSign(md, signature.data(), &len, message.data(), message.size()) == 1 && ok;
        EVP_MD_CTX_free(md);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count() + 0.001);
    }
    if (!ok)
        state.SkipWithError("OpenSSL failed to sign");
}

// Only where the tool and tmpfs are there: a benchmark that fails stops the report.
const bool g_registered = [] {
    if (access(PRODLINE_BENCH_TOOL, X_OK) != 0 || access(kMemory, W_OK) != 0)
        return false;
    for (auto [of, where] :
         {std::pair{&DiskLine, ""}, std::pair{&MemoryLine, ", journal on tmpfs"}}) {
        std::string on = where;
        benchmark::RegisterBenchmark(("Serve/HTTPS keep-alive, 8 jigs" + on).c_str(), BM_Https, of)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Serve/prodline sign pss --batch -j 8" + on).c_str(),
                                     BM_CliBatch, of)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Serve/one request, p99 of 200" + on).c_str(), BM_RequestP99,
                                     of)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("Serve/one signature plus 1 ms", BM_SignaturePlus1ms, &DiskLine)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    return true;
}();

} // namespace
