#include "station/journal/head_text.h"

#include "station/journal/record.h"

namespace station::journal {

bool ParseHead(const std::string &text, Head *head)
{
    std::string node, seq, hash;
    if (text.compare(0, 5, "node=") == 0) {
        size_t s = text.find(" seq="), h = text.find(" hash=");
        if (s == std::string::npos || h == std::string::npos || h < s)
            return false;
        node = text.substr(5, s - 5);
        seq = text.substr(s + 5, h - s - 5);
        hash = text.substr(h + 6);
    } else {
        size_t h = text.rfind(':');
        size_t s = h == std::string::npos || h == 0 ? std::string::npos : text.rfind(':', h - 1);
        if (s == std::string::npos)
            return false;
        node = text.substr(0, s);
        seq = text.substr(s + 1, h - s - 1);
        hash = text.substr(h + 1);
    }
    Hash parsed{};
    if (!ValidNode(node) || seq.empty() || seq.size() > 18 ||
        seq.find_first_not_of("0123456789") != std::string::npos || !HashFromHex(hash, &parsed))
        return false;
    head->node = node;
    head->seq = std::stoull(seq);
    head->hash = parsed;
    return true;
}

} // namespace station::journal
