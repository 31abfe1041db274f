/*
 * Prints covrun's remarks and errors on standard error, one prefix to a message.
 */
#include "base/outcome.h"

#include "base/text_table.h"

#include <iostream>

namespace covrun {

void say(const std::string &text) { std::cerr << "covrun: " << text << '\n'; }

void say(const std::string &text, std::size_t width) {
    const std::string prefix = "covrun: ", indent(prefix.size(), ' ');
    // The prefix takes 8 columns, so a width of 80 leaves 72 for text; 8 or less puts each word on
    // its own line.
    const auto lines = wrap_words(text, width > prefix.size() ? width - prefix.size() : 1);
    for (std::size_t i = 0; i < lines.size(); ++i) std::cerr << (i ? indent : prefix) << lines[i] << '\n';
    if (lines.empty()) std::cerr << prefix << '\n';
}

void report(const Error &error) {
    for (const auto &m : error.messages()) say(m);
}

}  // namespace covrun
