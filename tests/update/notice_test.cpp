// The notice fetch against the real stand-in: bytes, charsets and failures in, console lines and
// the notice record out.
#include "tests/support/standin.h"
#include "update/notice.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

using namespace std::chrono_literals;
using testing::CapturedOutput;
using testing::ClosedPort;
using testing::StandIn;

const std::string HEADER = "\n[VORN] ========================================\n[VORN] CHECKING INFO (TXT FILE)\n"
                           "==========================================\n";

struct NoticeCase {
    std::string name;
    std::string body;
    nlohmann::json site; // further stand-in switches
    std::string lines;   // after the header; a trailing '*' matches a prefix
    std::optional<std::string> content;
    std::optional<Timeouts> timeouts = std::nullopt; // instead of the table's short ones
};

std::string found(std::size_t chars, const std::string& first) {
    return "[VORN] Found content in informacja.txt (" + std::to_string(chars) +
           " chars).\n[VORN] First 100 chars: " + first + "...\n";
}

const std::vector<NoticeCase>& cases() {
    static const std::string long_text = [] {
        std::string text;
        for (int i = 0; i < 30; ++i) {
            text += "żółw🐢 "; // 6 code points, 12 bytes
        }
        return text + "end";
    }();
    static const std::vector<NoticeCase> rows = {
        {"Empty", "", {}, "[VORN] informacja.txt file is empty. No update.\n", std::nullopt},
        {"OnlyBlankLines",
         "\n  \r\n\t\n\xC2\xA0\xE3\x80\x80\n",
         {},
         "[VORN] informacja.txt file is empty. No update.\n",
         std::nullopt},
        {"TwoLinesWithCrLf",
         "  Server restart\r\nat 18:00 \n",
         {},
         found(24, "Server restart\uFFFD\uFFFDat 18:00"), // the console shows no control
         "Server restart\r<br>at 18:00"},
        {"MarkupPassesThrough",
         "<b>New</b> \"event\" \\ here",
         {},
         found(25, "<b>New</b> \"event\" \\ here"),
         "<b>New</b> \"event\" \\ here"},
        {"Utf8CountsCharacters", "Zażółć gęślą jaźń", {}, found(17, "Zażółć gęślą jaźń"), "Zażółć gęślą jaźń"},
        {"Utf8ByteOrderMark", "\xEF\xBB\xBFHello", {}, found(5, "Hello"), "Hello"},
        {"InvalidUtf8Replaced",
         "a\xFF"
         "b\xE2\x82",
         {},
         found(4, "a\xEF\xBF\xBD"
                  "b\xEF\xBF\xBD"),
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"},
        {"Iso8859_2", "Za\xBF\xF3\xB3\xE6", {{"notice_charset", "ISO-8859-2"}}, found(6, "Zażółć"), "Zażółć"},
        {"Windows1250",
         "\x9C"
         "wi\xEA"
         "to",
         {{"notice_charset", "windows-1250"}},
         found(6, "święto"),
         "święto"},
        {"Windows1252", "caf\xE9 \x80 5", {{"notice_charset", "windows-1252"}}, found(8, "café € 5"), "café € 5"},
        {"Iso8859_1Quoted", "na\xEFve", {{"notice_charset", "\"iso-8859-1\""}}, found(5, "naïve"), "naïve"},
        {"FirstHundredCodePoints", long_text, {}, found(183, long_text.substr(0, 16 * 12 + 7)), long_text},
        {"NotFound",
         "",
         {{"notice_status", 404}},
         "[VORN] Download error: HTTPError: The requested URL returned error: 404\n",
         std::nullopt},
        {"TooSlow",
         "late",
         {{"notice_delay", 3}},
         "[VORN] Error: Timeout while downloading informacja.txt.\n",
         std::nullopt},
        {"EndlessBody",
         "",
         {{"notice_endless", true}},
         "[VORN] Download error: ContentTooLarge: the notice is too large (over 1048576 bytes)\n",
         std::nullopt},
        {"OneByteOverTheBound",
         std::string(NOTICE_MAX_BYTES + 1, 'a'),
         {},
         "[VORN] Download error: ContentTooLarge: the notice is too large (over 1048576 bytes)\n",
         std::nullopt},
        {"ExactlyTheBound",
         std::string(NOTICE_MAX_BYTES, 'a'),
         {},
         found(NOTICE_MAX_BYTES, std::string(100, 'a')),
         std::string(NOTICE_MAX_BYTES, 'a')},
        // Every byte restarts the stall watch; the deadline of the whole exchange ends it.
        {"DripPastTheDeadline",
         "hello",
         {{"notice_drip", 2}},
         "[VORN] Error: Timeout while downloading informacja.txt.\n",
         std::nullopt,
         Timeouts{.connect = 1s, .stall = 5s, .deadline = 3s}},
    };
    return rows;
}

class NoticeFetch : public ::testing::TestWithParam<NoticeCase> {
protected:
    static void SetUpTestSuite() { site = new StandIn(); }
    static void TearDownTestSuite() { delete site; }
    static StandIn* site;
};
StandIn* NoticeFetch::site = nullptr;

TEST_P(NoticeFetch, LinesAndRecord) {
    const NoticeCase& row = GetParam();
    site->reset();
    nlohmann::json settings = {{"notice_b64", testing::base64(row.body)}};
    if (row.site.is_object()) {
        settings.update(row.site);
    }
    site->configure(settings);
    auto http = make_http_client();
    std::optional<Notice> notice;
    std::string output;
    {
        CapturedOutput captured;
        notice = check_game_news(*http, {.info_url = site->update_url() + "/informacja.txt",
                                         .headers = {{"User-Agent", "test-agent"}},
                                         .timeouts = row.timeouts.value_or(Timeouts{.connect = 1s, .stall = 1s})});
        output = captured.text();
    }
    EXPECT_EQ(output, HEADER + row.lines);
    ASSERT_EQ(notice.has_value(), row.content.has_value());
    if (notice) {
        EXPECT_EQ(notice->title, "Game Update");
        EXPECT_EQ(notice->content, *row.content);
    }
}

void PrintTo(const NoticeCase& row, std::ostream* out) {
    *out << row.name;
}

INSTANTIATE_TEST_SUITE_P(Rows, NoticeFetch, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

TEST(NoticeDefaults, AreTheNamedBounds) {
    const NoticeSettings settings;
    EXPECT_EQ(settings.timeouts.deadline, 30s);
    EXPECT_EQ(settings.timeouts.stall, 10s);
    EXPECT_EQ(settings.max_bytes, 1024u * 1024u);
}

TEST(NoticeFailures, UnreachableSiteIsADownloadError) {
    auto http = make_http_client();
    const ClosedPort nothing_listens;
    CapturedOutput captured;
    EXPECT_FALSE(check_game_news(*http, {.info_url = nothing_listens.url() + "/informacja.txt", .headers = {}}));
    const std::string output = captured.text();
    const std::string port = nothing_listens.url().substr(nothing_listens.url().rfind(':') + 1);
    EXPECT_NE(
        output.find("\n[VORN] Download error: ConnectionError: Failed to connect to 127.0.0.1 port " + port + " "),
        std::string::npos)
        << output;
}

} // namespace
} // namespace vorn
