/*
 * Counts each client's open connections and meters its requests with a token bucket, both maps
 * under one mutex. Each Open that returned true needs one Close, which drops the entry at zero.
 */
#include "station/serve/client_limits.h"

#include <algorithm>

namespace station::serve {

bool ClientLimits::Open(const std::string &client)
{
    std::lock_guard<std::mutex> lock(mutex_);
    size_t &held = connections_[client];
    if (held >= limits_.maxClientConnections)
        return false;
    held++;
    return true;
}

void ClientLimits::Close(const std::string &client)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = connections_.find(client);
    if (it != connections_.end() && --it->second == 0)
        connections_.erase(it);
}

bool ClientLimits::Spend(const std::string &client, double n)
{
    auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = buckets_.try_emplace(client, Bucket{limits_.rateBurst, now}).first;
    Bucket &bucket = it->second;
    double elapsed = std::chrono::duration<double>(now - bucket.at).count();
    // The refill is worked out here, with no timer: at 1000 a second, 500 tokens left 0.3 s ago
    // are 800 now.
    bucket.tokens = std::min(limits_.rateBurst, bucket.tokens + elapsed * limits_.ratePerSecond);
    bucket.at = now;
    if (bucket.tokens < n)
        return false;
    bucket.tokens -= n;
    return true;
}

} // namespace station::serve
