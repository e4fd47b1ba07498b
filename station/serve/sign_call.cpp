#include "station/serve/sign_call.h"

#include <nlohmann/json.hpp>

#include "station/journal/log_proof.h"
#include "text.h"
#include "station/sign_request.h"

namespace station::serve {
namespace {

using Json = nlohmann::json;

// The text of key, or why there is none; absent is allowed when optional.
std::string TextField(const Json &object, const char *key, bool optional, std::string *text)
{
    auto it = object.find(key);
    if (it == object.end())
        return optional ? "" : std::string("\"") + key + "\" is missing";
    if (!it->is_string())
        return std::string("\"") + key + "\" must be a string";
    *text = it->get<std::string>();
    return "";
}

} // namespace

std::string ParseSignCall(const std::string &text, SignCall *call)
{
    Json object = Json::parse(text, nullptr, false);
    if (object.is_discarded())
        return "the request is not JSON";
    if (!object.is_object())
        return "the request must be a JSON object";
    for (const auto &item : object.items())
        if (item.key() != "profile" && item.key() != "hun" && item.key() != "decode" &&
            item.key() != "word")
            return "unknown key " + text::Excerpt(text::Escaped(item.key()));
    std::string profile, hun, decode, word;
    std::string problem = TextField(object, "profile", false, &profile);
    if (problem.empty())
        problem = TextField(object, "hun", false, &hun);
    if (problem.empty())
        problem = TextField(object, "decode", false, &decode);
    bool hasWord = object.contains("word");
    if (problem.empty())
        problem = TextField(object, "word", true, &word);
    if (!problem.empty())
        return problem;
    if (profile != "pss" && profile != "pkcs")
        return "profile " + text::Excerpt(text::Escaped(profile)) + " must be pss or pkcs";
    call->scheme = profile == "pss" ? Scheme::kPss : Scheme::kPkcs;
    if (call->scheme == Scheme::kPkcs && hasWord)
        return "word is for the pss profile";
    if (call->scheme == Scheme::kPss) {
        if (!hasWord)
            return "\"word\" is missing";
        problem = CheckCommandWord(word);
        if (!problem.empty())
            return "word " + text::Excerpt(text::Escaped(word)) + " " + problem;
        call->word = word;
    }
    DeviceLine &device = call->device;
    problem = text::HexProblem(decode, &device.decode);
    if (!problem.empty())
        return "decode " + text::Excerpt(text::Escaped(decode)) + " " + problem;
    problem = text::HexProblem(hun, &device.hun);
    if (!problem.empty())
        return "hun " + text::Excerpt(text::Escaped(hun)) + " " + problem;
    return MakePlaintext(device.decode, device.hun, &device.plaintext, "decode", "hun");
}

bool BatchLines(const std::string &body, size_t max, std::vector<std::string> *lines)
{
    for (size_t start = 0; start < body.size();) {
        size_t end = body.find('\n', start);
        if (end == std::string::npos)
            end = body.size();
        std::string line = body.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find_first_not_of(" \t") != std::string::npos) {
            if (lines->size() == max)
                return false;
            lines->push_back(std::move(line));
        }
        start = end + 1;
    }
    return true;
}

std::string ParseProofSeq(const std::vector<std::string> &values, uint64_t *seq)
{
    if (values.empty())
        return "give seq=S (1 or more)";
    if (values.size() > 1)
        return "give one seq, not " + std::to_string(values.size());
    std::string problem = journal::SeqProblem(values.front(), seq);
    return problem.empty() ? "" : "seq " + problem;
}

std::string ProofJson(const std::string &proofHex, const std::string &fingerprint,
                      const std::string &node, uint64_t seq, unsigned long line)
{
    Json out;
    if (line != 0)
        out["line"] = line;
    out["proof"] = proofHex;
    out["fingerprint"] = fingerprint;
    out["node"] = node;
    out["seq"] = seq;
    return out.dump();
}

std::string RefusalJson(const std::string &reason, unsigned long line)
{
    Json out;
    if (line != 0)
        out["line"] = line;
    out["reason"] = reason;
    return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace station::serve
