// The service's reads of its own node's log for any allowed client: the newest signed
// checkpoint and a record's inclusion proof, answered as the journal's commands print them.
// Reads are not recorded: they sign nothing and change nothing. A read that failed drops its
// connection, and the next opens another: a server restarted, the reads answer again.
#ifndef PRODLINE_STATION_SERVE_LOG_READER_H
#define PRODLINE_STATION_SERVE_LOG_READER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "station/journal/store.h"

namespace station::serve {

using StoreOpener = std::function<std::unique_ptr<journal::Store>(std::string *error)>;

class LogReader {
public:
    // store, open already; open makes a new one after a failed read.
    LogReader(std::unique_ptr<journal::Store> store, StoreOpener open, std::string node)
        : store_(std::move(store)), open_(std::move(open)), node_(std::move(node))
    {
    }
    // 200 with the text, 404 when there is none, 503 when the journal cannot be read; else
    // *text is the reason.
    int Checkpoint(std::string *text);
    int Proof(uint64_t seq, std::string *text);

private:
    using Read = std::function<bool(journal::Store &, std::string *text, bool *missing)>;
    int Answer(const Read &read, std::string *text);

    std::mutex mutex_;                      // a store is one connection, for one thread at a time
    std::unique_ptr<journal::Store> store_; // null after a failed read, till opened again
    StoreOpener open_;
    std::string node_;
};

} // namespace station::serve

#endif
