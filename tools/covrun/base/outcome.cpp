#include "base/outcome.h"

#include <iostream>

namespace covrun {

void say(const std::string &text) { std::cerr << "covrun: " << text << '\n'; }

void report(const Error &error) {
    for (const auto &m : error.messages()) say(m);
}

}  // namespace covrun
