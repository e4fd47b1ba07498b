// The service's way into the journal: every thread's records are committed together, a few
// transactions for many requests, and each caller learns when its own are durable. A journal
// that failed a transaction is opened afresh for the next: a server restarted or a lock let
// go, the service answers again without a restart of its own.
#ifndef PRODLINE_STATION_SERVE_RECORD_QUEUE_H
#define PRODLINE_STATION_SERVE_RECORD_QUEUE_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "station/journal/journal.h"
#include "station/serve/metrics.h"

namespace station::serve {

using JournalOpener = std::function<std::unique_ptr<journal::Journal>(std::string *error)>;

class RecordQueue {
public:
    // journal, open already; open makes a new one after a failure.
    RecordQueue(std::unique_ptr<journal::Journal> journal, JournalOpener open, Metrics &metrics);
    // Commits what is queued, then stops.
    ~RecordQueue();
    // Blocks until entries are durable (true, with *firstSeq the sequence number of the first)
    // or their transaction failed (false, *error why).
    bool Record(const std::vector<journal::Entry> &entries, uint64_t *firstSeq, std::string *error);
    // Whether the journal takes transactions: true while the last succeeded (or before the
    // first); after a failure, whether the journal opens again now (which begins a write).
    bool Ready();

private:
    struct Pending {
        const std::vector<journal::Entry> *entries;
        uint64_t firstSeq = 0;
        bool done = false, ok = false;
        std::string error;
    };
    void Run();

    std::unique_ptr<journal::Journal> journal_; // null after a failure, till opened again
    JournalOpener open_;
    Metrics &metrics_;
    mutable std::mutex mutex_;
    std::condition_variable queued_, committed_;
    std::deque<Pending *> pending_;
    bool stopping_ = false, healthy_ = true;
    std::thread thread_;
};

} // namespace station::serve

#endif
