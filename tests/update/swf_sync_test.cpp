// The client file check against the real stand-in: one row per situation, with the console
// lines, the result, what is stored afterwards, and never a temporary file left behind.
#include "tests/support/standin.h"
#include "update/swf_sync.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::CapturedOutput;
using testing::StandIn;

enum class Stored { none, same_size, other_size, directory };
enum class Outcome { absent, unchanged, fresh };

struct SwfCase {
    std::string name;
    Stored stored;
    nlohmann::json site;
    std::vector<std::string> lines; // after the "Checking" line; a trailing '*' matches a prefix
    bool result;
    Outcome outcome;
    bool site_down = false;
    rlim_t file_size_limit = RLIM_INFINITY;
};

constexpr int SERVER_SIZE = 4096;
const std::string OLD_CLIENT = "old client";
const std::string SAME_SIZE_CLIENT(SERVER_SIZE, 'x');

const std::vector<SwfCase>& cases() {
    static const std::vector<SwfCase> rows = {
        {"MissingDownloads",
         Stored::none,
         {},
         {"[VORN] client.swf does not exist.", "[VORN] Downloading client.swf...",
          "[VORN] client.swf downloaded (4096 bytes)."},
         true,
         Outcome::fresh},
        {"MissingDownloadFails",
         Stored::none,
         {{"get_status", 500}},
         {"[VORN] client.swf does not exist.", "[VORN] Downloading client.swf...",
          "[VORN] SWF download error: HTTPError('The requested URL returned error: 500')"},
         false,
         Outcome::absent},
        {"MissingEmptyBody",
         Stored::none,
         {{"swf_size", 0}},
         {"[VORN] client.swf does not exist.", "[VORN] Downloading client.swf...",
          "[VORN] client.swf downloaded (0 bytes)."},
         true,
         Outcome::fresh},
        {"MissingBodyCutShort",
         Stored::none,
         {{"get_cut_after", 1000}},
         {"[VORN] client.swf does not exist.", "[VORN] Downloading client.swf...",
          "[VORN] SWF download error: IncompleteRead('*"},
         false,
         Outcome::absent},
        {"StoredIsDirectory",
         Stored::directory,
         {},
         {"[VORN] client.swf does not exist.", "[VORN] Downloading client.swf...",
          "[VORN] SWF download error: OSError('*"},
         false,
         Outcome::absent},
        {"UpToDateDespiteOtherContent",
         Stored::same_size,
         {},
         {"[VORN] client.swf is up to date."},
         true,
         Outcome::unchanged},
        {"HeadStatus405",
         Stored::other_size,
         {{"head_status", 405}},
         {"[VORN] Cannot check SWF update."},
         true,
         Outcome::unchanged},
        {"HeadRedirectEndsOn200",
         Stored::same_size,
         {{"head_redirect_to", 200}},
         {"[VORN] client.swf is up to date."},
         true,
         Outcome::unchanged},
        {"HeadRedirectEndsOn405",
         Stored::other_size,
         {{"head_redirect_to", 405}},
         {"[VORN] Cannot check SWF update."},
         true,
         Outcome::unchanged},
        {"NoContentLength",
         Stored::other_size,
         {{"content_length", "missing"}},
         {"[VORN] Server did not provide Content-Length for SWF."},
         true,
         Outcome::unchanged},
        {"EmptyContentLength",
         Stored::other_size,
         {{"content_length", ""}},
         {"[VORN] Server did not provide Content-Length for SWF."},
         true,
         Outcome::unchanged},
        {"ContentLengthNotANumber",
         Stored::other_size,
         {{"content_length", "abc"}},
         {"[VORN] SWF check error: ValueError('invalid Content-Length: \"abc\"')"},
         true,
         Outcome::unchanged},
        {"ContentLengthWithTrailingLetters",
         Stored::other_size,
         {{"content_length", "12abc"}},
         {"[VORN] SWF check error: ValueError('invalid Content-Length: \"12abc\"')"},
         true,
         Outcome::unchanged},
        {"SiteDown",
         Stored::other_size,
         {},
         {"[VORN] SWF check error: ConnectionError('*"},
         true,
         Outcome::unchanged,
         true},
        {"HeadTooSlow",
         Stored::other_size,
         {{"head_delay", 3}},
         {"[VORN] SWF check error: Timeout('*"},
         true,
         Outcome::unchanged},
        {"NewVersionDownloads",
         Stored::other_size,
         {},
         {"[VORN] New version of client.swf detected (Local: 10, Server: 4096).", "[VORN] Downloading client.swf...",
          "[VORN] client.swf downloaded (4096 bytes)."},
         true,
         Outcome::fresh},
        {"NewVersionDownloadFails",
         Stored::other_size,
         {{"get_status", 404}},
         {"[VORN] New version of client.swf detected (Local: 10, Server: 4096).", "[VORN] Downloading client.swf...",
          "[VORN] SWF download error: HTTPError('The requested URL returned error: 404')"},
         true,
         Outcome::unchanged},
        {"NewVersionBodyStalls",
         Stored::other_size,
         {{"get_stall_after", 2000}},
         {"[VORN] New version of client.swf detected (Local: 10, Server: 4096).", "[VORN] Downloading client.swf...",
          "[VORN] SWF download error: Timeout('*"},
         true,
         Outcome::unchanged},
        {"NewVersionBodyCutShort",
         Stored::other_size,
         {{"get_cut_after", 100}},
         {"[VORN] New version of client.swf detected (Local: 10, Server: 4096).", "[VORN] Downloading client.swf...",
          "[VORN] SWF download error: IncompleteRead('*"},
         true,
         Outcome::unchanged},
        // A full disk, made real by a file size limit: the write fails, the old file stays.
        {"NewVersionDiskFull",
         Stored::other_size,
         {{"swf_size", 3 << 20}},
         {"[VORN] New version of client.swf detected (Local: 10, Server: 3145728).", "[VORN] Downloading client.swf...",
          "[VORN] SWF download error: OSError('File too large: *"},
         true,
         Outcome::unchanged,
         false,
         1 << 20},
    };
    return rows;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (auto end = text.find('\n'); end != std::string::npos; at = end + 1, end = text.find('\n', at)) {
        lines.push_back(text.substr(at, end - at));
    }
    return lines;
}

class SwfSync : public ::testing::TestWithParam<SwfCase> {
protected:
    static void SetUpTestSuite() { site = new StandIn(); }
    static void TearDownTestSuite() { delete site; }
    void SetUp() override {
        site->reset();
        dir = fs::temp_directory_path() / ("vorn-swf-" + std::to_string(getpid()) + "-" + GetParam().name);
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    static StandIn* site;
    fs::path dir;
};
StandIn* SwfSync::site = nullptr;

TEST_P(SwfSync, LinesResultAndStoredFile) {
    const SwfCase& row = GetParam();
    const fs::path swf = dir / "client.swf";
    switch (row.stored) {
    case Stored::none:
        break;
    case Stored::same_size:
        testing::write_file(swf, SAME_SIZE_CLIENT);
        break;
    case Stored::other_size:
        testing::write_file(swf, OLD_CLIENT);
        break;
    case Stored::directory:
        fs::create_directory(swf);
        break;
    }
    nlohmann::json site_settings = {{"swf_size", SERVER_SIZE}};
    if (row.site.is_object()) {
        site_settings.update(row.site);
    }
    site->configure(site_settings);

    SwfSettings settings{.swf_url = (row.site_down ? "http://127.0.0.1:1" : site->update_url()) + "/client.swf",
                         .swf_file = swf,
                         .headers = {{"User-Agent", "test-agent"}},
                         .check_timeouts = {std::chrono::seconds(1), std::chrono::seconds(1)},
                         .download_timeouts = {std::chrono::seconds(1), std::chrono::seconds(1)}};
    auto http = make_http_client();
    bool result = false;
    std::string output;
    {
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved;
        limited.rlim_cur = row.file_size_limit;
        setrlimit(RLIMIT_FSIZE, &limited);
        CapturedOutput captured;
        result = check_and_update_swf(*http, settings);
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, old_handler);
        output = captured.text();
    }

    std::vector<std::string> expected = {"", "[VORN] Checking client.swf..."};
    expected.insert(expected.end(), row.lines.begin(), row.lines.end());
    const auto actual = lines_of(output);
    ASSERT_EQ(actual.size(), expected.size()) << output;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (expected[i].ends_with('*')) {
            EXPECT_TRUE(actual[i].starts_with(expected[i].substr(0, expected[i].size() - 1))) << actual[i];
        } else {
            EXPECT_EQ(actual[i], expected[i]);
        }
    }
    EXPECT_EQ(result, row.result);
    EXPECT_FALSE(fs::exists(dir / "client.swf.tmp"));
    switch (row.outcome) {
    case Outcome::absent:
        EXPECT_FALSE(fs::is_regular_file(swf));
        break;
    case Outcome::unchanged:
        EXPECT_EQ(testing::read_file(swf), row.stored == Stored::same_size ? SAME_SIZE_CLIENT : OLD_CLIENT);
        break;
    case Outcome::fresh:
        EXPECT_EQ(testing::read_file(swf), testing::served_bytes(site_settings["swf_size"].get<std::size_t>()));
        break;
    }
}

void PrintTo(const SwfCase& row, std::ostream* out) {
    *out << row.name;
}

INSTANTIATE_TEST_SUITE_P(Rows, SwfSync, ::testing::ValuesIn(cases()), [](const auto& info) { return info.param.name; });

// The launcher's own requests carry exactly the configured User-Agent, and no content decoding
// is asked for, so the sizes compared are the sizes served.
TEST(SwfRequests, CarryTheHeadersAndNoEncoding) {
    StandIn site;
    const fs::path dir = fs::temp_directory_path() / ("vorn-swf-headers-" + std::to_string(getpid()));
    fs::create_directories(dir);
    auto http = make_http_client();
    {
        CapturedOutput quiet;
        download_swf(*http, {.swf_url = site.update_url() + "/client.swf",
                             .swf_file = dir / "client.swf",
                             .headers = {{"User-Agent", "agent/1"}}});
    }
    fs::remove_all(dir);
    const auto log = site.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["headers"]["User-Agent"], "agent/1");
    EXPECT_FALSE(log[0]["headers"].contains("Accept-Encoding"));
}

} // namespace
} // namespace vorn
