// How covrun tune reads printed values: where each was printed, so that a
// run whose values differ in count or position from the reference's fails,
// named by line and text.
#include "values/printed_layout.h"
#include "values/printed_values.h"

#include <gtest/gtest.h>

namespace covrun {
namespace {

PrintedLayout layout_of_text(const std::string &out) { return layout_of(out, printed_values(out)); }

TEST(TunePrinted, AValueMoreFewerOrMovedIsNamedByItsLine) {
    const std::string reference = "steps 3\nx 0.5 y 1.5\nElapsed time 0.31 s\n";
    struct Case {
        std::string run, difference;  // "": none
    } cases[] = {
        {"steps 4\nx 0.25 y 1.75\nElapsed time 0.52 s\n", ""},
        {"steps 3.5\nx 0.5 y 1.5\nElapsed time 0.31 s\n",
         "it printed 4 values where the reference printed 3: entry 0 is 3.5 on line 1 (\"steps 3.5\"), where the "
         "reference printed 0.5 on line 2 (\"x 0.5 y 1.5\")"},
        {"steps 3\nx 0.5 y 1.5\nElapsed time 0.31 s 2.5\n",
         "it printed 4 values where the reference printed 3: entry 3, 2.5 on line 3 (\"Elapsed time 0.31 s 2.5\"), "
         "is one the reference did not print"},
        {"steps 3\nx 0.5 y 1.5\nElapsed time 1 s\n",
         "it printed 2 values where the reference printed 3: entry 2, 0.31 on line 3 (\"Elapsed time 0.31 s\") of "
         "the reference's output, is missing"},
        {"steps 3\nx 0.5\ny 1.5\nElapsed time 0.31 s\n",
         "its values are not where the reference printed them: entry 1 is 1.5 on line 3 (\"y 1.5\"), where the "
         "reference printed 1.5 on line 2 (\"x 0.5 y 1.5\")"},
        {"steps 3\r\nx 0.5\r\ny 1.5\r\n",
         "it printed 2 values where the reference printed 3: entry 1 is 1.5 on line 3 (\"y 1.5\"), where the "
         "reference printed 1.5 on line 2 (\"x 0.5 y 1.5\")"},
        {"steps 3\r\nx 0.5\r\ny 1.5\r\nElapsed time 0.31 s\r\n",
         "its values are not where the reference printed them: entry 1 is 1.5 on line 3 (\"y 1.5\"), where the "
         "reference printed 1.5 on line 2 (\"x 0.5 y 1.5\")"},
    };
    const PrintedLayout ref = layout_of_text(reference);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.run);
        const auto difference = layout_difference(ref, layout_of_text(c.run));
        EXPECT_EQ(difference.value_or(""), c.difference);
    }
    // A long line is cut in the message; the layout travels as JSON.
    const PrintedLayout wide = layout_of_text(std::string(200, 'a') + " 1.5\n");
    EXPECT_EQ(wide.texts.at(1).size(), kShownLine);
    const auto back = layout_from(layout_json(ref));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, ref);
    EXPECT_FALSE(layout_from(nlohmann::json{{"lines", {1}}, {"numbers", nlohmann::json::array()}, {"texts", {}}}));
}

}  // namespace
}  // namespace covrun

namespace covrun {
namespace {

// --values-regex is matched in time linear in the line and never recurses
// on it: a line of 40,000 characters that std::regex's recursion took the
// stack with is read like any other. The syntax users write keeps working.
TEST(TunePrinted, ARegexPicksFromAnyLineWithoutRecursing) {
    const std::string long_line = std::string(40000, 'a') + " 2.5\n";
    const struct {
        std::string text, regex;
        std::vector<std::string> picked;
    } cases[] = {
        {long_line, "(?:a|b)*\\s(\\S+)", {"2.5"}},
        {"a=1 b=2.5 a=3\n", "a=([0-9.]+)", {"1", "3"}},
        {"sum 1.5\nx\nsum 2.5", "^sum\\s+(\\S+)$", {"1.5", "2.5"}},
        {"third 0.25 count 7\n", "(?:third|count) (\\S+)", {"0.25", "7"}},
        {"v=1e-3;v=2e-3", "v=[^;]+", {}},  // no group: the whole match, which is no number
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.regex);
        const auto values = picked_values(c.text, c.regex);
        if (c.picked.empty()) {
            EXPECT_EQ(values.error().message(), "--values-regex picked 'v=1e-3', which is not a number");
            continue;
        }
        ASSERT_TRUE(values) << values.error().message();
        std::vector<std::string> texts;
        for (const auto &v : *values) texts.push_back(v.text);
        EXPECT_EQ(texts, c.picked);
    }
    EXPECT_EQ(picked_values("x", "(\\d)\\1").error().message().rfind("--values-regex '(\\d)\\1': ", 0), 0u);
    EXPECT_TRUE(check_regex("(?:a|b)*\\s(\\S+)"));
}

}  // namespace
}  // namespace covrun
