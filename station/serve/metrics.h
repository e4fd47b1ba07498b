// What the signing service counts, shown in the Prometheus text format: proofs signed and
// refused by reason, request latency, journal commit latency, token errors, connections
// refused by reason.
#ifndef PRODLINE_STATION_SERVE_METRICS_H
#define PRODLINE_STATION_SERVE_METRICS_H

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace station::serve {

// A histogram of durations in seconds over fixed buckets.
class Histogram {
public:
    void Observe(double seconds);
    // The histogram's lines under name, with its HELP text.
    std::string Text(const char *name, const char *help) const;

private:
    static constexpr std::array<double, 12> kBounds = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                       0.05,   0.1,   0.25,   0.5,   1,    5};
    mutable std::mutex mutex_;
    std::array<uint64_t, kBounds.size()> counts_{};
    uint64_t count_ = 0;
    double sum_ = 0;
};

class Metrics {
public:
    void Signed(const std::string &profile);
    // reason is one of a few fixed words (bad_input, journal, token, signing, rate, size...).
    void Refused(const std::string &reason);
    void ConnectionRefused(const std::string &reason);
    void TokenError() { tokenErrors_++; }
    Histogram &RequestLatency() { return requests_; }
    Histogram &CommitLatency() { return commits_; }
    std::string Text() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, uint64_t> signed_, refused_, connectionsRefused_;
    std::atomic<uint64_t> tokenErrors_{0};
    Histogram requests_, commits_;
};

} // namespace station::serve

#endif
