/*
 * Lays out the help text that CLI11 assembles. The formatter sends options and subcommands through
 * a two-column layout, and descriptions and footers through a line wrapper that keeps each line's
 * indentation. Value lists are built already broken to the same width, so wrapping a footer that
 * holds one leaves their lines alone unless a single value is too long. Nothing here keeps state
 * between calls; the column position is set once, when the formatter is made.
 */
#include "help_format.h"

#include <CLI/CLI.hpp>

#include <sstream>

namespace tool {
namespace {

// With width 10, "  aaa bbb ccc" is cut at the blank at index 9 and becomes "  aaa bbb" and "
// ccc". Blank lines, and lines whose indentation takes half the width or more, are returned
// unchanged.
std::string WrapLine(const std::string &line, size_t width)
{
    size_t indent = line.find_first_not_of(' ');
    if (line.size() <= width || indent == std::string::npos || indent * 2 >= width)
        return line;
    std::string out, rest = line;
    const std::string lead(indent, ' ');
    while (rest.size() > width) {
        // The search includes index width itself, because a blank there leaves exactly width
        // characters before it. A blank found inside the indentation is rejected: cutting there
        // would emit an empty line and put the same text back into rest, without end.
        size_t cut = rest.rfind(' ', width);
        if (cut == std::string::npos || cut <= indent)
            cut = rest.find(' ', width); // a word longer than the line stays whole
        if (cut == std::string::npos)
            break;
        out.append(rest, 0, cut);
        out += '\n';
        size_t next = rest.find_first_not_of(' ', cut);
        rest = next == std::string::npos ? std::string() : std::string(lead).append(rest, next);
    }
    return out + rest;
}

// Two columns, the name and its description filled to the width; a name too wide for its
// column puts the description on the lines below it.
std::string Columns(const std::string &name, const std::string &description, size_t column)
{
    if (description.empty())
        return name + "\n";
    const std::string lead(column, ' ');
    std::string out, line = name;
    // At least two blanks must separate name and description: with column 28, a name of 26
    // characters stays on the line and one of 27 gets its own.
    if (name.size() + 1 < column) {
        line.resize(column, ' ');
    } else {
        out = name + "\n";
        line = lead;
    }
    std::istringstream paragraphs(description);
    bool firstParagraph = true;
    for (std::string paragraph; std::getline(paragraphs, paragraph); firstParagraph = false) {
        if (!firstParagraph) {
            out += line + "\n";
            line = lead;
        }
        std::istringstream words(paragraph);
        for (std::string word; words >> word;) {
            // A line exactly as long as the column holds no description yet, so the next word goes
            // on it however long it is, and no blank line is emitted before an oversized word.
            bool empty = line.size() == column;
            if (!empty && line.size() + 1 + word.size() > kHelpWidth) {
                out += line + "\n";
                line = lead;
                empty = true;
            }
            line += (empty ? "" : " ") + word;
        }
    }
    return out + line + "\n";
}

class Formatter : public CLI::Formatter {
public:
    std::string make_option(const CLI::Option *opt, bool isPositional) const override
    {
        // make_option_opts is left out for positionals, and an optional one is rebuilt in
        // brackets, as in "  [NAME]".
        std::string name = "  " + make_option_name(opt, isPositional);
        // A positional's name says what it takes; an option shows what its value is.
        if (!isPositional)
            name += make_option_opts(opt);
        else if (!opt->get_required())
            name = "  [" + make_option_name(opt, isPositional) + "]";
        return Columns(name, make_option_desc(opt), get_column_width());
    }

    std::string make_subcommand(const CLI::App *sub) const override
    {
        return Columns("  " + sub->get_display_name(), sub->get_description(), get_column_width());
    }

    std::string make_description(const CLI::App *app) const override
    {
        return WrapLines(CLI::Formatter::make_description(app));
    }

    std::string make_footer(const CLI::App *app) const override
    {
        return WrapLines(CLI::Formatter::make_footer(app));
    }
};

} // namespace

// Newlines are kept one for one: "a\n" gives "a", the newline, then an empty last piece that adds
// nothing.
std::string WrapLines(const std::string &text, size_t width)
{
    std::string out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        bool last = end == std::string::npos;
        out += WrapLine(text.substr(start, last ? std::string::npos : end - start), width);
        if (last)
            break;
        out += '\n';
        start = end + 1;
    }
    return out;
}

std::string ValueList(const std::string &name, const std::vector<std::string> &values)
{
    // The line starts with one blank and each value brings another, which makes the indentation of
    // two. A size above 1 therefore means the line already holds a value and may be broken.
    std::string out = name + " takes:\n", line = " ";
    for (const std::string &value : values) {
        if (line.size() > 1 && line.size() + 1 + value.size() > kHelpWidth) {
            out += line + "\n";
            line = " ";
        }
        line += " " + value;
    }
    return out + line;
}

std::shared_ptr<CLI::Formatter> HelpFormatter()
{
    auto formatter = std::make_shared<Formatter>();
    // This leaves 80 - 28 = 52 characters for descriptions.
    formatter->column_width(28);
    return formatter;
}

} // namespace tool
