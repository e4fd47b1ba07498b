// What one client, and all together, may spend: connections at once and requests by a token
// bucket per client.
#ifndef PRODLINE_STATION_SERVE_CLIENT_LIMITS_H
#define PRODLINE_STATION_SERVE_CLIENT_LIMITS_H

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace station::serve {

struct Limits {
    size_t maxBodyBytes = 1 << 20; // a request's body
    size_t maxBatchLines = 10000;  // lines of one batch
    int headerTimeoutMs = 10000;   // from a connection's start or last answer to the headers
    int bodyTimeoutMs = 30000;     // from the headers to the body's end
    int idleTimeoutMs = 60000;     // a kept-alive connection with nothing asked
    size_t maxConnections = 256;   // at once, in all
    size_t maxClientConnections = 32;
    double ratePerSecond = 1000; // a client's requests (a batch line counts as one)
    double rateBurst = 2000;
};

class ClientLimits {
public:
    explicit ClientLimits(const Limits &limits) : limits_(limits) {}
    // Takes a connection for client; false when the client holds its most already.
    bool Open(const std::string &client);
    void Close(const std::string &client);
    // Takes n tokens of the client's bucket; false (and none taken) when it holds fewer.
    bool Spend(const std::string &client, double n);

private:
    struct Bucket {
        double tokens;
        std::chrono::steady_clock::time_point at;
    };
    const Limits &limits_;
    std::mutex mutex_;
    std::map<std::string, size_t> connections_;
    std::map<std::string, Bucket> buckets_;
};

} // namespace station::serve

#endif
