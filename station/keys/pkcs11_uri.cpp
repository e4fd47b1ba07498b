/*
 * Parses a pkcs11: URI into a Pkcs11Uri, refusing whatever it does not know rather than passing
 * over it. ParsePkcs11Uri cuts the text into path and query and those into parts; ParsePart splits
 * and decodes one part, then hands it to the path or query parser, which stores it through
 * SetOnce. Throughout, an empty text means success and any other is the reason for refusal, passed
 * up unchanged, so the first problem ends the parse. The result is to be used only after success,
 * as a refused URI may leave some fields set.
 */
#include "pkcs11_uri.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>

#include "text.h"
#include "station/sign_request.h"

namespace station {
namespace {

constexpr const char kScheme[] = "pkcs11:";

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    // Setting bit 0x20 folds upper case to lower: 'F' (0x46) becomes 'f' (0x66), which gives 15.
    // Digits have been dealt with already.
    c = static_cast<char>(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

enum class Decode { kDone, kBrokenEscape, kZeroByte };

// The value with its %XX escapes decoded. A zero byte is refused: the C strings that a token
// and the file system take would silently end there.
Decode PercentDecode(const std::string &text, std::string *out)
{
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out->push_back(text[i]);
            continue;
        }
        // Both digits must be inside the text: "%4" has size 2, and 0 + 2 reaches it, so it is
        // broken; "%41" has size 3 and passes.
        if (i + 2 >= text.size())
            return Decode::kBrokenEscape;
        int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return Decode::kBrokenEscape;
        if (high == 0 && low == 0)
            return Decode::kZeroByte;
        // "%41" gives 4 << 4 | 1 = 65, the letter 'A'. The two digits are skipped here, the '%' by
        // the loop.
        out->push_back(static_cast<char>(high << 4 | low));
        i += 2;
    }
    return Decode::kDone;
}

// Splits text at sep into its parts (an empty text gives none).
std::vector<std::string> Split(const std::string &text, char sep)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // The <= lets a separator at the end yield a last, empty part: "a;" gives "a" and "", which
    // ParsePart then refuses.
    while (start <= text.size() && !text.empty()) {
        size_t end = text.find(sep, start);
        if (end == std::string::npos)
            end = text.size();
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

template <typename T> std::string SetOnce(std::optional<T> *field, T value, const std::string &name)
{
    // A repeat is refused even with the same value, and the first value stays.
    if (field->has_value())
        return "'" + name + "' appears twice";
    *field = std::move(value);
    return "";
}

std::string ParseSlotId(const std::string &value, std::optional<unsigned long> *slotId)
{
    // strtoul alone would take leading blanks, a sign or trailing text, and would turn "-1" into a
    // huge number.
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
        return "slot-id must be a decimal number";
    // strtoul reports overflow through errno but does not clear it on success, so an old error
    // would look like a new one.
    errno = 0;
    unsigned long id = std::strtoul(value.c_str(), nullptr, 10);
    if (errno != 0)
        return "slot-id is out of range";
    return SetOnce(slotId, id, "slot-id");
}

std::string ParsePathAttribute(const std::string &name, const std::string &value, Pkcs11Uri *uri)
{
    if (name == "token")
        return SetOnce(&uri->token, value, name);
    if (name == "manufacturer")
        return SetOnce(&uri->manufacturer, value, name);
    if (name == "serial")
        return SetOnce(&uri->serial, value, name);
    if (name == "model")
        return SetOnce(&uri->model, value, name);
    if (name == "slot-id")
        return ParseSlotId(value, &uri->slotId);
    if (name == "object")
        return SetOnce(&uri->object, value, name);
    if (name == "id")
        return SetOnce(&uri->id, std::vector<uint8_t>(value.begin(), value.end()), name);
    // Checked but not stored: the caller of FindObject chooses the object class.
    if (name == "type")
        return value == "private" ? ""
                                  : "type=" + text::Excerpt(text::Escaped(value)) +
                                        ": the station signs with a private key";
    return "the attribute " + text::Excerpt(text::Escaped(name)) + " is not supported";
}

// The PIN's file: "file:///PATH" or "file:PATH" (RFC 8089), or a bare path. Programs
// ("|PROG") and other schemes are refused: the URI must not decide what runs.
std::string ParsePinSource(const std::string &value, Pkcs11Uri *uri)
{
    std::string path;
    if (value.rfind("file://", 0) == 0)
        path = value.substr(7);
    else if (value.rfind("file:", 0) == 0)
        path = value.substr(5);
    else if (value.find(':') == std::string::npos && value.rfind('|', 0) != 0)
        path = value;
    bool hostPart = value.rfind("file://", 0) == 0 && path.rfind('/', 0) != 0;
    if (path.empty() || hostPart)
        return "pin-source must name a local file (file:PATH)";
    return SetOnce(&uri->pinSource, path, "pin-source");
}

std::string ParseQueryAttribute(const std::string &name, const std::string &value, Pkcs11Uri *uri)
{
    if (name == "module-path")
        return value.empty() ? "module-path is empty" : SetOnce(&uri->modulePath, value, name);
    if (name == "pin-source")
        return ParsePinSource(value, uri);
    if (name == "pin-value")
        return "a PIN in the URI is never taken (every user of the machine can read a command "
               "line): give it in a file (pin-source=file:PATH or --pin-file) or in "
               "PRODLINE_PKCS11_PIN";
    return "the query attribute " + text::Excerpt(text::Escaped(name)) + " is not supported";
}

// One NAME=VALUE part of the path, or of the query.
std::string ParsePart(const std::string &part, Pkcs11Uri *uri, bool query)
{
    // Values are never quoted back: a message must not show a PIN given by mistake.
    if (part.empty())
        return "an empty attribute (two separators in a row, or one at the end)";
    // Only the first '=' separates, so "object=a=b" has the value "a=b".
    size_t eq = part.find('=');
    if (eq == 0)
        return "an attribute without a name";
    if (eq == std::string::npos)
        return "an attribute without '=' (each is NAME=VALUE)";
    // Decoding comes after all the splitting, so an escaped separator such as %3B stays part of
    // the value. The name is not decoded.
    std::string name = part.substr(0, eq), value;
    Decode decoded = PercentDecode(part.substr(eq + 1), &value);
    if (decoded == Decode::kBrokenEscape)
        return "a broken %-escape in the value of " + text::Excerpt(text::Escaped(name));
    if (decoded == Decode::kZeroByte)
        return "a zero byte (%00) in the value of " + text::Excerpt(text::Escaped(name));
    return query ? ParseQueryAttribute(name, value, uri) : ParsePathAttribute(name, value, uri);
}

} // namespace

bool HasPkcs11Scheme(const std::string &text)
{
    // sizeof counts the terminator, so 7 characters are compared; a shorter text ends early and
    // differs.
    return strncasecmp(text.c_str(), kScheme, sizeof kScheme - 1) == 0;
}

std::string ParsePkcs11Uri(const std::string &text, Pkcs11Uri *uri)
{
    *uri = Pkcs11Uri();
    if (!HasPkcs11Scheme(text))
        return "not a pkcs11: URI";
    std::string rest = text.substr(sizeof kScheme - 1);
    // Only the first '?' divides: "pkcs11:token=A;object=k?module-path=/m.so" gives the path
    // "token=A;object=k" and the query "module-path=/m.so". Without one, substr takes npos as "to
    // the end" and the whole rest is path.
    size_t question = rest.find('?');
    std::string path = rest.substr(0, question);
    std::string query = question == std::string::npos ? "" : rest.substr(question + 1);
    // An empty path or query has no parts, so it is accepted and leaves its fields unset.
    for (const std::string &part : Split(path, ';')) {
        std::string problem = ParsePart(part, uri, false);
        if (!problem.empty())
            return problem;
    }
    for (const std::string &part : Split(query, '&')) {
        std::string problem = ParsePart(part, uri, true);
        if (!problem.empty())
            return problem;
    }
    return "";
}

} // namespace station
