// What a node's log shows its readers: the newest signed checkpoint, and the inclusion proof
// of a record in it, as the journal's commands print them and the signing service answers.
#ifndef PRODLINE_STATION_JOURNAL_LOG_PROOF_H
#define PRODLINE_STATION_JOURNAL_LOG_PROOF_H

#include <string>
#include <vector>

#include "station/journal/store.h"
#include "station/tlog/merkle.h"
#include "station/tlog/texts.h"

namespace station::journal {

// The stored hashes of the node's tree, for the tree's proofs; a failed read leaves *error.
tlog::HashReader NodeTreeReader(Store &store, const std::string &node, std::string *error);

// The newest stored checkpoint of the node. False with *why when it cannot be read, or when
// the node has none (then *missing, when given, is set).
bool NewestCheckpoint(Store &store, const std::string &node, StoredCheckpoint *newest,
                      std::string *why, bool *missing = nullptr);

// The node's records that the filter selects, by seq, each as a c2sp.org/tlog-proof@v1 file:
// the record's canonical bytes as its extra, index SEQ-1, its path and the node's newest
// checkpoint; read in one snapshot. False with *why when the store fails, or when there is no
// such record, no checkpoint, or none that holds them all (then *missing is set).
bool ProveRecords(Store &store, const std::string &node, Filter filter,
                  std::vector<tlog::InclusionFile> *proofs, std::string *why, bool *missing);

// A record's sequence number as given: a decimal number from 1 to the largest a journal
// holds. Empty with *seq set, else why not (to follow the name it was given as).
std::string SeqProblem(const std::string &text, uint64_t *seq);

} // namespace station::journal

#endif
