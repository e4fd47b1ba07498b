// The help's layout: every line within 80 columns, a description that does not fit beside its
// option continued below it, and arguments shown by the names of what they take.
#ifndef PRODLINE_TOOL_HELP_FORMAT_H
#define PRODLINE_TOOL_HELP_FORMAT_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace CLI {
class Formatter;
}

namespace tool {

constexpr size_t kHelpWidth = 80;

// text with each line longer than width broken at its last blanks that fit; a line's
// continuations keep its indentation. A word longer than a line stays whole.
std::string WrapLines(const std::string &text, size_t width = kHelpWidth);

// The values an argument takes, for the help and the bash completion, which reads them
// from it: "NAME takes:", then the values separated by blanks on lines indented by two.
std::string ValueList(const std::string &name, const std::vector<std::string> &values);

// The formatter of every command's help.
std::shared_ptr<CLI::Formatter> HelpFormatter();

} // namespace tool

#endif
