#include "station/serve/record_queue.h"

#include <chrono>

namespace station::serve {

RecordQueue::RecordQueue(std::unique_ptr<journal::Journal> journal, JournalOpener open,
                         Metrics &metrics)
    : journal_(std::move(journal)), open_(std::move(open)), metrics_(metrics),
      thread_([this] { Run(); })
{
}

RecordQueue::~RecordQueue()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    thread_.join();
}

bool RecordQueue::Record(const std::vector<journal::Entry> &entries, uint64_t *firstSeq,
                         std::string *error)
{
    Pending pending;
    pending.entries = &entries;
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopping_) {
        *error = "the service is stopping";
        return false;
    }
    pending_.push_back(&pending);
    queued_.notify_one();
    committed_.wait(lock, [&] { return pending.done; });
    *firstSeq = pending.firstSeq;
    *error = pending.error;
    return pending.ok;
}

bool RecordQueue::Ready()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (healthy_)
            return true;
    }
    // No records: the queue's thread opens the journal again, and appends nothing.
    const std::vector<journal::Entry> none;
    uint64_t seq = 0;
    std::string error;
    return Record(none, &seq, &error);
}

void RecordQueue::Run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        queued_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
        if (pending_.empty())
            return;
        std::vector<Pending *> group(pending_.begin(), pending_.end());
        pending_.clear();
        lock.unlock();
        std::vector<journal::Entry> entries;
        for (const Pending *p : group)
            entries.insert(entries.end(), p->entries->begin(), p->entries->end());
        std::string error;
        uint64_t last = 0;
        auto start = std::chrono::steady_clock::now();
        if (!journal_)
            journal_ = open_(&error);
        bool ok = journal_ && journal_->Append(entries, &error, &last);
        if (!entries.empty())
            metrics_.CommitLatency().Observe(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // A connection that failed may stay broken (a server restarted drops it for good).
        if (!ok)
            journal_.reset();
        lock.lock();
        healthy_ = ok;
        // The group's records are numbered in order: each caller's first is found from the
        // end of the transaction back.
        uint64_t next = last - entries.size() + 1;
        for (Pending *p : group) {
            p->ok = ok;
            p->error = error;
            p->firstSeq = ok ? next : 0;
            next += p->entries->size();
            p->done = true;
        }
        committed_.notify_all();
    }
}

} // namespace station::serve
