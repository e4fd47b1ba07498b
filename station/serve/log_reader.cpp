/*
 * Answers log reads with an HTTP status and a text. Checkpoint and Proof hand Answer a function
 * that does the reading; Answer runs it under the mutex, on a store it opens first if the last
 * failure dropped it.
 */
#include "station/serve/log_reader.h"

#include "station/batch_lines.h"
#include "station/journal/log_proof.h"

namespace station::serve {
namespace {

int Status(bool found, bool missing) { return found ? 200 : missing ? 404 : 503; }

} // namespace

int LogReader::Answer(const Read &read, std::string *text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    bool missing = false;
    if (!store_)
        store_ = open_(text);
    bool found = store_ && read(*store_, text, &missing);
    // A record that is missing is a sound answer and keeps the store. Any other failure drops it,
    // a failed opening included, whose reason open_ left in *text.
    if (!found && !missing) {
        store_.reset();
        *text = "the journal cannot be read: " + OneLine(*text);
    }
    return Status(found, missing);
}

int LogReader::Checkpoint(std::string *text)
{
    return Answer(
        [this](journal::Store &store, std::string *out, bool *missing) {
            journal::StoredCheckpoint newest;
            if (!journal::NewestCheckpoint(store, node_, &newest, out, missing))
                return false;
            *out = newest.note;
            return true;
        },
        text);
}

int LogReader::Proof(uint64_t seq, std::string *text)
{
    return Answer(
        [this, seq](journal::Store &store, std::string *out, bool *missing) {
            journal::Filter filter;
            filter.seq = seq;
            std::vector<tlog::InclusionFile> proofs;
            if (!journal::ProveRecords(store, node_, filter, &proofs, out, missing))
                return false;
            *out = tlog::InclusionText(proofs.front());
            return true;
        },
        text);
}

} // namespace station::serve
