// Values as a command or the station writes them: key=value lines (a byte that is not
// printable ASCII shown as \xNN), or one JSON object on one line. In JSON a text that is valid
// UTF-8 stays itself; one that is not has each such byte as U+FFFD, and beside it the member
// "KEY.hex" with all of its bytes as hex, so that no byte is lost.
#ifndef PRODLINE_LIB_TEXT_VALUES_H
#define PRODLINE_LIB_TEXT_VALUES_H

#include <string>
#include <vector>

namespace text {

class Values {
public:
    Values &Text(const std::string &key, const std::string &value);
    Values &Number(const std::string &key, long long value);
    // The values as key=value lines, or as key=value words on one line.
    std::string Lines() const;
    std::string Line() const;
    // The values as one JSON object and a newline.
    std::string Json() const;
    // Prints the values in the form asked for on standard output: a command's own output.
    void Print(bool json) const;

private:
    struct Value {
        std::string key, text; // text: the number's digits too, for the lines
        long long number;
        bool isNumber;
    };
    std::vector<Value> values_;
};

} // namespace text

#endif
