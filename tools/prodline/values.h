// A command's values as it prints them: key=value lines (a value's bytes that are not printable
// as \\xNN), or with --json one JSON object (those bytes as JSON escapes) on
// one line.
#ifndef PRODLINE_TOOL_VALUES_H
#define PRODLINE_TOOL_VALUES_H

#include <string>
#include <utility>
#include <vector>

namespace CLI {
class App;
}

namespace tool {

class Values {
public:
    Values &Text(const std::string &key, const std::string &value);
    Values &Number(const std::string &key, long long value);
    // Prints the values in the form asked for.
    void Print(bool json) const;

private:
    struct Value {
        std::string key, text;
        bool number;
    };
    std::vector<Value> values_;
};

// One value of a command that prints as it goes: a key=value line, or into the Values that a
// Collecting names while it lives.
void EmitValue(const std::string &key, const std::string &value);
void EmitValue(const std::string &key, long long value);
class Collecting {
public:
    explicit Collecting(Values *into);
    ~Collecting();
    Collecting(const Collecting &) = delete;
    Collecting &operator=(const Collecting &) = delete;

private:
    Values *previous_;
};

// Adds --json to a command that prints values.
void AddJsonFlag(CLI::App *cmd, bool *json);

// text as a JSON string, quotes included.
std::string JsonString(const std::string &text);

} // namespace tool

#endif
