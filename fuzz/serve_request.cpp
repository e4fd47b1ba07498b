// What a jig sends the signing service, the first byte choosing: one sign request's JSON, a
// batch's JSON Lines, or a proof query's seq values. A request read is one the station may
// sign as it stands: its profile's word, 1 to 8 decode bytes and a device number that fill
// the 9-byte plaintext as the device builds it; a refused one has a reason, and its answer
// is one JSON object that carries that reason. A batch's lines are the body's non-blank lines,
// whole, in order, the first of them when there are more than the limit. A seq read is the number
// its one text spells.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "station/serve/sign_call.h"
#include "station/sign_request.h"

namespace {

using Json = nlohmann::json;

void CheckCall(const std::string &text)
{
    station::serve::SignCall call;
    std::string problem = station::serve::ParseSignCall(text, &call);
    if (!problem.empty()) {
        Json answer = Json::parse(station::serve::RefusalJson(problem, 7), nullptr, false);
        FUZZ_CHECK(answer.is_object() && answer.size() == 2 && answer["line"] == 7);
        FUZZ_CHECK(answer["reason"].is_string() && !answer["reason"].get<std::string>().empty());
        return;
    }
    FUZZ_CHECK(Json::parse(text, nullptr, false).is_object());
    if (call.scheme == station::Scheme::kPss)
        FUZZ_CHECK(!call.word.empty() && station::CheckCommandWord(call.word).empty());
    else
        FUZZ_CHECK(call.word.empty());
    const station::DeviceLine &d = call.device;
    FUZZ_CHECK(d.decode.size() >= 1 && d.decode.size() <= 8);
    FUZZ_CHECK(!d.hun.empty() && d.decode.size() + d.hun.size() <= 9);
    fuzz::Bytes expected = d.decode;
    expected.insert(expected.end(), d.hun.begin(), d.hun.end());
    expected.resize(9, 0);
    FUZZ_CHECK(d.plaintext == expected);
}

// The non-blank lines of a body as a reader of JSON Lines sees them.
std::vector<std::string> ModelLines(const std::string &body)
{
    std::vector<std::string> lines;
    std::istringstream in(body);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find_first_not_of(" \t") != std::string::npos)
            lines.push_back(line);
    }
    return lines;
}

void CheckBatch(const std::string &body, size_t max)
{
    std::vector<std::string> lines;
    const bool all = station::serve::BatchLines(body, max, &lines);
    std::vector<std::string> model = ModelLines(body);
    FUZZ_CHECK(all == (model.size() <= max));
    model.resize(std::min(model.size(), max));
    FUZZ_CHECK(lines == model);
    for (const std::string &line : lines)
        CheckCall(line);
}

void CheckSeq(const std::vector<std::string> &values)
{
    uint64_t seq = 0;
    std::string problem = station::serve::ParseProofSeq(values, &seq);
    if (!problem.empty())
        return FUZZ_CHECK(problem.rfind("give ", 0) == 0 || problem.rfind("seq ", 0) == 0);
    FUZZ_CHECK(values.size() == 1);
    const std::string &text = values.front();
    FUZZ_CHECK(seq >= 1 && seq <= uint64_t(std::numeric_limits<int64_t>::max()));
    size_t digits = text.find_first_not_of('0');
    FUZZ_CHECK(digits != std::string::npos && text.substr(digits) == std::to_string(seq));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input input(data, size);
    const uint8_t choice = input.Byte();
    if (choice % 3 == 2) {
        // Each value of seq, as a query gives them: a length byte and its bytes.
        std::vector<std::string> values;
        while (!input.AtEnd() && values.size() < 4) {
            fuzz::Bytes value = input.Segment();
            values.emplace_back(value.begin(), value.end());
        }
        CheckSeq(values);
        return 0;
    }
    const size_t max = choice % 3 == 1 ? input.Byte() % 8 : 0;
    const fuzz::Bytes rest = input.Rest();
    const std::string text(rest.begin(), rest.end());
    if (choice % 3 == 1)
        CheckBatch(text, max);
    else
        CheckCall(text);
    return 0;
}
