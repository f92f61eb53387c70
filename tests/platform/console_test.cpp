// What the console makes of outside text: controls, directional formatting characters and broken
// UTF-8 become U+FFFD, one character for one; everything else passes unchanged.
#include "platform/console.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

// One row of the table: text goes in, shown must come out, byte for byte. Both are std::string so
// that a row can hold a NUL by giving its length, as Nul does with 3; from the plain literal only
// the a would be kept.
struct ShownCase {
    std::string name;
    std::string text;
    std::string shown;
};

const std::string R = "\uFFFD";

class ConsoleShown : public ::testing::TestWithParam<ShownCase> {};

TEST_P(ConsoleShown, ReplacesControlsOnly) {
    EXPECT_EQ(console::shown(GetParam().text), GetParam().shown);
}

// The broken rows fix how many marks come out. E2 82 starts a valid sequence that is cut short, so
// it gives one. C0 can begin nothing and 80 cannot stand alone, so they give two. ED allows no A0
// after it, so the surrogate gives three. LoneC1Byte splits its literal because the hex escape
// would otherwise take in the 2. The row's name becomes the test's name, so it must be unique.
INSTANTIATE_TEST_SUITE_P(
    Rows, ConsoleShown,
    ::testing::Values(ShownCase{"PlainText", "Zażółć gęślą 🐢 <b>&amp;</b> \\x1b", "Zażółć gęślą 🐢 <b>&amp;</b> \\x1b"},
                      ShownCase{"NoBreakSpaceIsText", "a\u00A0b", "a\u00A0b"},
                      ShownCase{"OscTitle", "\x1b]0;owned\x07", R + "]0;owned" + R},
                      ShownCase{"CsiErase", "\x1b[2K\x1b[1A", R + "[2K" + R + "[1A"},
                      ShownCase{"LineEnds", "a\r\nb\n", "a" + R + R + "b" + R},
                      ShownCase{"TabAndBackspace", "a\tb\bc", "a" + R + "b" + R + "c"},
                      ShownCase{"Nul", std::string("a\0b", 3), "a" + R + "b"}, ShownCase{"Del", "a\x7f", "a" + R},
                      ShownCase{"C1AsUtf8", "a\u0085b\u009b2J", "a" + R + "b" + R + "2J"},
                      ShownCase{"LoneC1Byte",
                                "a\x9b"
                                "2J",
                                "a" + R + "2J"},
                      ShownCase{"DirectionalOverrides", "gra \u202Egnp.exe\u202C \u2066x\u2069 \u200E\u200F\u061C",
                                "gra " + R + "gnp.exe" + R + " " + R + "x" + R + " " + R + R + R},
                      ShownCase{"LineAndParagraphSeparators", "a\u2028b\u2029c", "a" + R + "b" + R + "c"},
                      ShownCase{"NearbyFormatCharactersAreText", "a\u200Db\u2030\u2065", "a\u200Db\u2030\u2065"},
                      ShownCase{"TruncatedSequence", "\xE2\x82", R}, ShownCase{"Overlong", "\xC0\x80", R + R},
                      ShownCase{"Surrogate", "\xED\xA0\x80", R + R + R}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace vorn
