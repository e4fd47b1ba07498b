/*
 * Collects the service's counts and durations and prints them in the Prometheus text format. The
 * counting methods add to maps by label under the mutex of Metrics, while each Histogram has a
 * mutex of its own. Text reads them one after another, so a page is not a snapshot of a single
 * moment.
 */
#include "station/serve/metrics.h"

#include <cstdio>

namespace station::serve {
namespace {

std::string Number(double value)
{
    char text[32];
    // Nine significant digits with no trailing zeros, so 0.25 prints as "0.25" and not as
    // "0.250000000".
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

std::string Counters(const char *name, const char *help, const char *label,
                     const std::map<std::string, uint64_t> &values)
{
    std::string out =
        std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " counter\n";
    for (const auto &[key, count] : values)
        out +=
            std::string(name) + "{" + label + "=\"" + key + "\"} " + std::to_string(count) + "\n";
    return out;
}

} // namespace

void Histogram::Observe(double seconds)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The buckets are cumulative, as the format wants, so there is no break at the first match:
    // with bounds of 0.1, 0.5 and 1, a value of 0.3 would count in the last two.
    for (size_t i = 0; i < kBounds.size(); ++i)
        if (seconds <= kBounds[i])
            counts_[i]++;
    count_++;
    sum_ += seconds;
}

std::string Histogram::Text(const char *name, const char *help) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out =
        std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " histogram\n";
    for (size_t i = 0; i < kBounds.size(); ++i)
        out += std::string(name) + "_bucket{le=\"" + Number(kBounds[i]) + "\"} " +
               std::to_string(counts_[i]) + "\n";
    // Values above the last bound are in no counted bucket; they appear only here, where the total
    // stands for infinity.
    out += std::string(name) + "_bucket{le=\"+Inf\"} " + std::to_string(count_) + "\n";
    out += std::string(name) + "_sum " + Number(sum_) + "\n";
    out += std::string(name) + "_count " + std::to_string(count_) + "\n";
    return out;
}

void Metrics::Signed(const std::string &profile)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A label's first use creates its entry at zero, so a profile shows up in the output only once
    // it has signed.
    signed_[profile]++;
}

void Metrics::Refused(const std::string &reason)
{
    std::lock_guard<std::mutex> lock(mutex_);
    refused_[reason]++;
}

void Metrics::ConnectionRefused(const std::string &reason)
{
    std::lock_guard<std::mutex> lock(mutex_);
    connectionsRefused_[reason]++;
}

std::string Metrics::Text() const
{
    std::string out;
    {
        // The lock covers just the maps and is released before the histograms take theirs, so no
        // two are held at once.
        std::lock_guard<std::mutex> lock(mutex_);
        out += Counters("prodline_proofs_signed_total", "Proofs signed and recorded.", "profile",
                        signed_);
        out += Counters("prodline_proofs_refused_total", "Requests refused, by reason.", "reason",
                        refused_);
        out += Counters("prodline_connections_refused_total", "Connections refused, by reason.",
                        "reason", connectionsRefused_);
    }
    out += "# HELP prodline_token_errors_total Signatures the key or token failed.\n"
           "# TYPE prodline_token_errors_total counter\nprodline_token_errors_total " +
           std::to_string(tokenErrors_.load()) + "\n";
    out += requests_.Text("prodline_request_duration_seconds",
                          "Time from a request's headers to its answer.");
    out += commits_.Text("prodline_journal_commit_duration_seconds",
                         "Time of one journal transaction.");
    return out;
}

} // namespace station::serve
