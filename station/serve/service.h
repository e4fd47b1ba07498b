// The signing service's answers: a proof for one device or a batch, each proof and each
// refusal recorded in the journal with its client before it is sent; the log's checkpoint and
// a record's proof; its readiness and its metrics.
#ifndef PRODLINE_STATION_SERVE_SERVICE_H
#define PRODLINE_STATION_SERVE_SERVICE_H

#include <string>
#include <vector>

#include "station/keys/sign_key.h"
#include "station/proof_check.h"
#include "station/serve/connections.h"
#include "station/serve/log_reader.h"
#include "station/serve/record_queue.h"

namespace station::serve {

struct ServiceKey {
    KeySource *source = nullptr;
    std::string fingerprint, ref;
    const ProofCheck *check = nullptr; // holds each proof to the device's key, when given
};

class Service {
public:
    Service(const ServiceKey &key, const std::string &node, RecordQueue &records, LogReader &log,
            ClientLimits &clients, Metrics &metrics, const Limits &limits);
    // Routes the endpoints of the server to this service.
    void Install(Connections &server);

private:
    // One request's outcome before it is recorded: its record, and the answer it gets once
    // that is durable.
    struct Outcome {
        journal::Entry entry;
        unsigned long line = 0; // 0 for a single request
        int status = 200; // 200 signed, 400 refused for its input, 503 the key or its check failed
        std::string proofHex, reason, metric;
        uint64_t seq = 0; // the record's, once recorded
    };
    Outcome Sign(const std::string &text, const std::string &batchId, unsigned long line);
    // Records the outcomes in one go: false (and each outcome a 503) when the journal fails.
    bool Record(std::vector<Outcome> &outcomes);
    std::string AnswerJson(const Outcome &outcome) const;
    void SignOne(const httplib::Request &req, httplib::Response &res);
    void SignBatch(const httplib::Request &req, httplib::Response &res);
    void Health(httplib::Response &res);
    void Checkpoint(httplib::Response &res);
    void Proof(const httplib::Request &req, httplib::Response &res);

    ServiceKey key_;
    std::string node_;
    RecordQueue &records_;
    LogReader &log_;
    ClientLimits &clients_;
    Metrics &metrics_;
    const Limits &limits_;
};

} // namespace station::serve

#endif
