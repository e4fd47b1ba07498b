// The service's reads of its own node's log for any allowed client: the newest signed
// checkpoint and a record's inclusion proof, answered as the journal's commands print them.
// Reads are not recorded: they sign nothing and change nothing.
#ifndef PRODLINE_STATION_SERVE_LOG_READER_H
#define PRODLINE_STATION_SERVE_LOG_READER_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "station/journal/store.h"

namespace station::serve {

class LogReader {
public:
    LogReader(std::unique_ptr<journal::Store> store, std::string node)
        : store_(std::move(store)), node_(std::move(node))
    {
    }
    // 200 with the text, 404 when there is none, 503 when the journal cannot be read; else
    // *text is the reason.
    int Checkpoint(std::string *text);
    int Proof(uint64_t seq, std::string *text);

private:
    std::mutex mutex_; // a store is one connection, for one thread at a time
    std::unique_ptr<journal::Store> store_;
    std::string node_;
};

} // namespace station::serve

#endif
