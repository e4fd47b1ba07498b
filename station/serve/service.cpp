#include "station/serve/service.h"

#include <openssl/rand.h>

#include "message_line.h"
#include "text.h"
#include "station/batch_lines.h"
#include "station/serve/sign_call.h"
#include "station/sign_proof.h"
#include "station/sign_record.h"

namespace station::serve {
namespace {

constexpr const char *kJson = "application/json";
constexpr const char *kJsonLines = "application/jsonl";
constexpr const char *kText = "text/plain; charset=utf-8";

// A batch's id: a request's lines are read once, so each batch is its own.
std::string NewBatchId()
{
    unsigned char bytes[16];
    return RAND_bytes(bytes, sizeof bytes) == 1 ? text::ToHex(bytes, sizeof bytes) : "";
}

void Reply(httplib::Response &res, int status, const std::string &json)
{
    res.status = status;
    res.set_content(json + "\n", kJson);
}

double Since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

Service::Service(const ServiceKey &key, const std::string &node, RecordQueue &records,
                 LogReader &log, ClientLimits &clients, Metrics &metrics, const Limits &limits)
    : key_(key), node_(node), records_(records), log_(log), clients_(clients), metrics_(metrics),
      limits_(limits)
{
}

Service::Outcome Service::Sign(const std::string &text, const std::string &batchId,
                               unsigned long line)
{
    Outcome out;
    out.line = line;
    SignCall call;
    std::string problem = ParseSignCall(text, &call);
    call.device.number = line;
    RecordContext run;
    run.batchId = batchId;
    run.profile = call.scheme == Scheme::kPss ? "pss" : "pkcs";
    run.word = call.word;
    run.keyFingerprint = key_.fingerprint;
    run.keyRef = key_.ref;
    Bytes proof;
    Connection &connection = Connections::Current();
    if (problem.empty()) {
        if (!connection.signer)
            connection.signer = key_.source->NewSigner(&problem);
        if (connection.signer)
            problem = MakeProof(*connection.signer, call.scheme, call.word, call.device.plaintext,
                                &proof);
        if (!problem.empty()) {
            // The key's failure is the service's, not the request's.
            out.status = 503;
            out.metric = "signing";
            if (!connection.signer || connection.signer->Lost()) {
                metrics_.TokenError();
                out.metric = "token";
                connection.signer.reset();
            }
        } else if (key_.check) {
            // A proof the device would refuse is the key's fault, never the request's.
            problem = key_.check->Check(call.scheme, call.word, call.device.plaintext, proof);
            if (!problem.empty()) {
                out.status = 503;
                out.metric = "check";
            }
        }
    } else {
        out.status = 400;
        out.metric = "bad_input";
    }
    call.device.problem = problem;
    out.entry = station::Record(run, call.device, proof);
    out.entry.client = connection.client;
    if (call.device.problem.empty())
        out.proofHex = text::ToHex(proof.data(), proof.size());
    else if (out.status == 200)
        out.status = 503; // the proof could not be hashed for its record
    out.reason = call.device.problem;
    return out;
}

bool Service::Record(std::vector<Outcome> &outcomes)
{
    std::vector<journal::Entry> entries;
    entries.reserve(outcomes.size());
    for (const Outcome &o : outcomes)
        entries.push_back(o.entry);
    uint64_t seq = 0;
    std::string error;
    bool ok = records_.Record(entries, &seq, &error);
    for (Outcome &o : outcomes) {
        if (ok) {
            o.seq = seq++;
            continue;
        }
        o.status = 503;
        o.proofHex.clear();
        o.metric = "journal";
        o.reason = "the journal failed: " + OneLine(error) + "; no proof without its record";
    }
    if (!ok)
        text::WriteMessage(stderr, "station serve", "the journal failed: " + OneLine(error));
    for (const Outcome &o : outcomes)
        o.status == 200 ? metrics_.Signed(o.entry.profile) : metrics_.Refused(o.metric);
    return ok;
}

std::string Service::AnswerJson(const Outcome &o) const
{
    return o.status == 200 ? ProofJson(o.proofHex, key_.fingerprint, node_, o.seq, o.line)
                           : RefusalJson(o.reason, o.line);
}

void Service::SignOne(const httplib::Request &req, httplib::Response &res)
{
    auto start = Clock::now();
    std::vector<Outcome> outcomes = {Sign(req.body, "", 0)};
    Record(outcomes);
    const Outcome &o = outcomes.front();
    Reply(res, o.status, AnswerJson(o));
    metrics_.RequestLatency().Observe(Since(start));
}

void Service::SignBatch(const httplib::Request &req, httplib::Response &res)
{
    auto lines = std::make_shared<std::vector<std::string>>();
    if (!BatchLines(req.body, limits_.maxBatchLines, lines.get())) {
        metrics_.Refused("batch_lines");
        return Reply(res, 413,
                     RefusalJson("the batch has more than " +
                                     std::to_string(limits_.maxBatchLines) + " lines",
                                 0));
    }
    const std::string &client = Connections::Current().client;
    // The first line was paid for with the request.
    if (lines->size() > 1 && !clients_.Spend(client, double(lines->size() - 1))) {
        metrics_.Refused("rate");
        return Reply(res, 429,
                     RefusalJson("too many requests: the batch's lines pass the rate", 0));
    }
    std::string batchId = NewBatchId();
    if (batchId.empty())
        return Reply(res, 503, RefusalJson("cannot make a batch id", 0));
    // Each chunk is signed, recorded in one transaction and only then written.
    res.set_chunked_content_provider(kJsonLines, [this, lines, batchId, next = size_t(0)](
                                                     size_t, httplib::DataSink &sink) mutable {
        constexpr size_t kChunk = 32;
        if (next == lines->size()) {
            sink.done();
            return true;
        }
        auto start = Clock::now();
        std::vector<Outcome> outcomes;
        for (size_t end = std::min(lines->size(), next + kChunk); next < end; ++next)
            outcomes.push_back(Sign((*lines)[next], batchId, next + 1));
        bool recorded = Record(outcomes);
        std::string text;
        for (const Outcome &o : outcomes)
            text += AnswerJson(o) + "\n";
        metrics_.RequestLatency().Observe(Since(start));
        if (!sink.write(text.data(), text.size()))
            return false;
        if (!recorded)
            next = lines->size(); // nothing more is signed without a journal
        return true;
    });
}

void Service::Health(httplib::Response &res)
{
    std::string problem;
    Connection &connection = Connections::Current();
    if (!connection.signer)
        connection.signer = key_.source->NewSigner(&problem);
    Bytes signature;
    if (connection.signer)
        problem = connection.signer->SignPss(Bytes(32, 0), &signature);
    if (!problem.empty()) {
        if (connection.signer && connection.signer->Lost())
            connection.signer.reset();
        return Reply(res, 503, RefusalJson("the key cannot sign: " + OneLine(problem), 0));
    }
    if (!records_.Ready())
        return Reply(res, 503, RefusalJson("the journal cannot be written", 0));
    Reply(res, 200, "{\"status\":\"ready\"}");
}

void Service::Checkpoint(httplib::Response &res)
{
    std::string text;
    int status = log_.Checkpoint(&text);
    if (status != 200)
        return Reply(res, status, RefusalJson(text, 0));
    res.set_content(text, kText);
}

void Service::Proof(const httplib::Request &req, httplib::Response &res)
{
    std::vector<std::string> values;
    for (auto [it, end] = req.params.equal_range("seq"); it != end; ++it)
        values.push_back(it->second);
    uint64_t seq = 0;
    std::string problem = ParseProofSeq(values, &seq);
    if (!problem.empty())
        return Reply(res, 400, RefusalJson(problem, 0));
    std::string text;
    int status = log_.Proof(seq, &text);
    if (status != 200)
        return Reply(res, status, RefusalJson(text, 0));
    res.set_content(text, kText);
}

void Service::Install(Connections &server)
{
    server.set_payload_max_length(limits_.maxBodyBytes);
    server.set_keep_alive_max_count(size_t(1) << 30);
    // After the headers, before the body: the client's rate, then the body's own deadline.
    server.set_pre_routing_handler(
        [this, &server](const httplib::Request &, httplib::Response &res) {
            if (!clients_.Spend(Connections::Current().client, 1)) {
                metrics_.Refused("rate");
                Reply(res, 429, RefusalJson("too many requests", 0));
                return httplib::Server::HandlerResponse::Handled;
            }
            server.StartBody();
            return httplib::Server::HandlerResponse::Unhandled;
        });
    server.Post("/v1/sign",
                [this](const httplib::Request &req, httplib::Response &res) { SignOne(req, res); });
    server.Post("/v1/batch", [this](const httplib::Request &req, httplib::Response &res) {
        SignBatch(req, res);
    });
    server.Get("/healthz",
               [this](const httplib::Request &, httplib::Response &res) { Health(res); });
    server.Get("/v1/checkpoint",
               [this](const httplib::Request &, httplib::Response &res) { Checkpoint(res); });
    server.Get("/v1/proof",
               [this](const httplib::Request &req, httplib::Response &res) { Proof(req, res); });
    server.Get("/metrics", [this](const httplib::Request &, httplib::Response &res) {
        res.set_content(metrics_.Text(), "text/plain; version=0.0.4");
    });
}

} // namespace station::serve
