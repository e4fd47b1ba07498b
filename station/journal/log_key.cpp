#include "log_key.h"

#include <sys/stat.h>

#include "text.h"
#include "station/station_files.h"
#include "station/tlog/texts.h"

namespace station::journal {

bool ReadSignerFile(const std::string &path, uint8_t type, tlog::SignerKey *key, std::string *why)
{
    struct stat st {};
    std::string text;
    std::string problem = ReadStationFile(path, 1024, &text);
    if (problem.empty() && (lstat(path.c_str(), &st) != 0 || (st.st_mode & 077) != 0))
        problem = "may be read by group or others (chmod 600 it)";
    while (problem.empty() && !text.empty() && text.back() == '\n')
        text.pop_back();
    if (problem.empty() && !tlog::ParseSigner(text, key, &problem))
        problem = "holds no signer key: it " + problem;
    if (problem.empty() && key->type != type)
        problem = type == tlog::kEd25519
                      ? "holds a witness's key, not a log key"
                      : "holds a log key, not a witness's key (keygen --witness)";
    if (!problem.empty())
        *why = text::Excerpt(path) + " " + problem;
    return problem.empty();
}

bool CheckpointNote(const tlog::SignerKey &key, const std::string &node, uint64_t size,
                    const tlog::Hash &root, std::string *note)
{
    tlog::Checkpoint c;
    c.origin = key.name + "/" + node;
    c.size = size;
    c.root = root;
    return tlog::SignNote(tlog::CheckpointText(c), key, note);
}

} // namespace station::journal
