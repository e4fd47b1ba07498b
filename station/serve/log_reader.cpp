#include "station/serve/log_reader.h"

#include "station/batch_lines.h"
#include "station/journal/log_proof.h"

namespace station::serve {
namespace {

int Status(bool found, bool missing) { return found ? 200 : missing ? 404 : 503; }

} // namespace

int LogReader::Checkpoint(std::string *text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    journal::StoredCheckpoint newest;
    bool missing = false;
    bool found = journal::NewestCheckpoint(*store_, node_, &newest, text, &missing);
    if (found)
        *text = newest.note;
    else if (!missing)
        *text = "the journal cannot be read: " + OneLine(*text);
    return Status(found, missing);
}

int LogReader::Proof(uint64_t seq, std::string *text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    journal::Filter filter;
    filter.seq = seq;
    std::vector<tlog::InclusionFile> proofs;
    bool missing = false;
    bool found = journal::ProveRecords(*store_, node_, filter, &proofs, text, &missing);
    if (found)
        *text = tlog::InclusionText(proofs.front());
    else if (!missing)
        *text = "the journal cannot be read: " + OneLine(*text);
    return Status(found, missing);
}

} // namespace station::serve
