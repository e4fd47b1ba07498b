// The station's factory-floor input: a batch file and a PKCS#11 URI. The first byte chooses.
// A batch: every device line is numbered after the one before and within the input's lines,
// and is either refused with a reason or carries 1 to 8 decode bytes and a device number that
// fill the 9-byte plaintext exactly as the device builds it. A URI: parsed alike every time,
// and no message quotes the value of a pin-value attribute.
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "harness.h"
#include "station/keys/pkcs11_uri.h"
#include "station/sign_batch_input.h"
#include "text.h"

namespace {

void CheckBatch(const fuzz::Bytes &text)
{
    int in = memfd_create("batch", MFD_CLOEXEC);
    if (in < 0)
        return;
    if (!text.empty() && write(in, text.data(), text.size()) != ssize_t(text.size())) {
        close(in);
        return;
    }
    lseek(in, 0, SEEK_SET);
    unsigned long lines = 1, last = 0;
    for (uint8_t byte : text)
        lines += byte == '\n';
    station::BatchReader reader(in);
    station::DeviceLine line;
    while (reader.Next(&line)) {
        FUZZ_CHECK(line.number > last && line.number <= lines);
        last = line.number;
        if (!line.problem.empty())
            continue;
        FUZZ_CHECK(line.decode.size() >= 1 && line.decode.size() <= 8);
        FUZZ_CHECK(!line.hun.empty() && line.decode.size() + line.hun.size() <= 9);
        fuzz::Bytes expected = line.decode;
        expected.insert(expected.end(), line.hun.begin(), line.hun.end());
        expected.resize(9, 0);
        FUZZ_CHECK(line.plaintext == expected);
    }
    FUZZ_CHECK(reader.ReadError() == 0 && reader.AtEnd());
    close(in);
}

void CheckUri(const fuzz::Bytes &bytes)
{
    std::string text = "pkcs11:" + std::string(bytes.begin(), bytes.end());
    station::Pkcs11Uri first, second;
    std::string problem = station::ParsePkcs11Uri(text, &first);
    FUZZ_CHECK(station::ParsePkcs11Uri(text, &second) == problem);
    FUZZ_CHECK(first.object == second.object && first.pinSource == second.pinSource);
    // A PIN (4 digits or more) that the text holds only once, after "pin-value=", is in no
    // message; once also as messages show the text, escaped, where "%13" before "1415926"
    // shows "31415926" that no value holds.
    size_t pin = text.find("pin-value=");
    if (pin != std::string::npos && !problem.empty()) {
        size_t at = pin + 10;
        std::string value = text.substr(at, text.find_first_of("&;", at) - at);
        bool digits = value.find_first_not_of("0123456789") == std::string::npos;
        std::string shown = text::Escaped(text);
        if (digits && value.size() >= 4 && text.find(value) == at && text.rfind(value) == at &&
            shown.find(value) == shown.rfind(value))
            FUZZ_CHECK(problem.find(value) == std::string::npos);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input input(data, size);
    bool uri = input.Byte() & 1;
    fuzz::Bytes rest = input.Rest();
    if (uri)
        CheckUri(rest);
    else
        CheckBatch(rest);
    return 0;
}
