// The client file check against the real stand-in: one row per situation, with the console
// lines, the result, what is stored afterwards, and never a temporary file left behind.
#include "tests/support/standin.h"
#include "tests/update/scratch.h"
#include "update/file_io.h"
#include "update/notice.h"
#include "update/swf_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <limits>
#include <pty.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CapturedOutput;
using testing::ClosedPort;
using testing::lines_of;
using testing::ScratchFolder;
using testing::StandIn;

enum class Stored { none, same_size, other_size, larger, directory };
enum class Outcome { absent, unchanged, fresh };
// What stands at client.swf.tmp before the run: nothing, a stale file longer than the new body, a
// link to a file elsewhere, or a file that another launcher holds.
enum class Temporary { none, stale, link, held };

struct SwfCase {
    std::string name;
    Stored stored;
    nlohmann::json site;
    std::vector<std::string> lines; // after the "Checking" line; a trailing '*' matches a prefix
    bool result;
    Outcome outcome;
    bool site_down = false;
    rlim_t file_size_limit = RLIM_INFINITY;
    Temporary temporary = Temporary::none;
    std::optional<Timeouts> check_timeouts = std::nullopt;    // instead of the short ones of the table
    std::optional<Timeouts> download_timeouts = std::nullopt; // instead of the short ones of the table
    std::uint64_t max_client_bytes = std::numeric_limits<std::uint64_t>::max();
};

constexpr int SERVER_SIZE = 4096;
const std::string OLD_CLIENT = "old client";
const std::string STALE(8000, 'z');
const std::string ELSEWHERE = "a file the link points to";
const std::string SAME_SIZE_CLIENT(SERVER_SIZE, 'x');
const std::string LARGER_CLIENT(5000, 'y');
const std::string NEW_VERSION_LINE = "[VORN] New version of client.swf detected (Local: 10, Server: 4096).";

// Only a plain 200 is the client file: any other answer to the download is an error in call form.
SwfCase not_a_download(std::string name, int status) {
    return {.name = std::move(name),
            .stored = Stored::other_size,
            .site = {{"get_status", status}},
            .lines = {NEW_VERSION_LINE, "[VORN] Downloading client.swf...",
                      "[VORN] SWF download error: HTTPError('The requested URL returned status " +
                          std::to_string(status) + ", not 200')"},
            .result = true,
            .outcome = Outcome::unchanged};
}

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
        {"LargerStoredFileIsReplaced",
         Stored::larger,
         {},
         {"[VORN] New version of client.swf detected (Local: 5000, Server: 4096).", "[VORN] Downloading client.swf...",
          "[VORN] client.swf downloaded (4096 bytes)."},
         true,
         Outcome::fresh},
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
        not_a_download("NewVersionAnswered204", 204),
        not_a_download("NewVersionAnswered304", 304),
        not_a_download("NewVersionAnswered206", 206),
        not_a_download("NewVersionAnswered203", 203),
        not_a_download("NewVersionAnswered302WithoutLocation", 302),
        {.name = "MissingAnswered204",
         .stored = Stored::none,
         .site = {{"get_status", 204}},
         .lines = {"[VORN] client.swf does not exist.", "[VORN] Downloading client.swf...",
                   "[VORN] SWF download error: HTTPError('The requested URL returned status 204, not 200')"},
         .result = false,
         .outcome = Outcome::absent},
        // The ceiling bounds every download, whatever its answer announces; a size over it fails
        // before anything is written.
        {.name = "NewVersionAnnouncesOneTebibyte",
         .stored = Stored::other_size,
         .site = {{"get_length", "1099511627776"}},
         .lines = {NEW_VERSION_LINE, "[VORN] Downloading client.swf...",
                   "[VORN] SWF download error: ContentTooLarge('the announced 1099511627776 bytes are more than the "
                   "most of 2147483648')"},
         .result = true,
         .outcome = Outcome::unchanged,
         .max_client_bytes = 2ull << 30},
        {.name = "MissingAnnouncesMoreThanTheCeiling",
         .stored = Stored::none,
         .site = {},
         .lines = {"[VORN] client.swf does not exist.", "[VORN] Downloading client.swf...",
                   "[VORN] SWF download error: ContentTooLarge('the announced 4096 bytes are more than the most of "
                   "4095')"},
         .result = false,
         .outcome = Outcome::absent,
         .max_client_bytes = 4095},
        {.name = "NewVersionCheckSizeOverTheCeiling",
         .stored = Stored::other_size,
         .site = {{"get_length", "missing"}},
         .lines = {NEW_VERSION_LINE, "[VORN] Downloading client.swf...",
                   "[VORN] SWF download error: ContentTooLarge('the announced 4096 bytes are more than the most of "
                   "1000')"},
         .result = true,
         .outcome = Outcome::unchanged,
         .max_client_bytes = 1000},
        // A bound of zero is off: the download is not stopped at its first pause.
        {.name = "StallBoundOfZeroIsOff",
         .stored = Stored::none,
         .site = {{"get_rate", 40000}},
         .lines = {"[VORN] client.swf does not exist.", "[VORN] Downloading client.swf...",
                   "[VORN] client.swf downloaded (4096 bytes)."},
         .result = true,
         .outcome = Outcome::fresh,
         .download_timeouts = Timeouts{.connect = 1s, .stall = 0s}},
        // Header lines end a wait too: a HEAD whose headers trickle in (each line well inside the
        // stall bound, all of them past the deadline) runs into its deadline.
        {.name = "HeadHeadersTrickle",
         .stored = Stored::other_size,
         .site = {{"head_drip", 0.05}},
         .lines = {"[VORN] SWF check error: Timeout('Operation timed out after *"},
         .result = true,
         .outcome = Outcome::unchanged,
         .check_timeouts = Timeouts{.connect = 1s, .stall = 3s, .deadline = 4s}},
        // Bounds on what the site sends: the download's own length wins, else the check's size,
        // else the ceiling.
        {.name = "MissingEndlessBodyStopsAtTheCeiling",
         .stored = Stored::none,
         .site = {{"get_length", "missing"}, {"get_endless", true}},
         .lines = {"[VORN] client.swf does not exist.", "[VORN] Downloading client.swf...",
                   "[VORN] SWF download error: ContentTooLarge('the body is longer than 100000 bytes')"},
         .result = false,
         .outcome = Outcome::absent,
         .max_client_bytes = 100000},
        {.name = "MissingBodyWithoutLengthUnderTheCeiling",
         .stored = Stored::none,
         .site = {{"get_length", "missing"}},
         .lines = {"[VORN] client.swf does not exist.", "[VORN] Downloading client.swf...",
                   "[VORN] client.swf downloaded (4096 bytes)."},
         .result = true,
         .outcome = Outcome::fresh,
         .max_client_bytes = 4096},
        {.name = "NewVersionEndlessBodyAfterHeadSize",
         .stored = Stored::other_size,
         .site = {{"get_length", "missing"}, {"get_endless", true}},
         .lines = {"[VORN] New version of client.swf detected (Local: 10, Server: 4096).",
                   "[VORN] Downloading client.swf...",
                   "[VORN] SWF download error: ContentTooLarge('the body is longer than the expected 4096 bytes')"},
         .result = true,
         .outcome = Outcome::unchanged},
        {.name = "NewVersionWithoutLengthTakesTheHeadSize",
         .stored = Stored::other_size,
         .site = {{"get_length", "missing"}},
         .lines = {"[VORN] New version of client.swf detected (Local: 10, Server: 4096).",
                   "[VORN] Downloading client.swf...", "[VORN] client.swf downloaded (4096 bytes)."},
         .result = true,
         .outcome = Outcome::fresh},
        {.name = "NewVersionCutShortWithoutLength",
         .stored = Stored::other_size,
         .site = {{"get_length", "missing"}, {"get_cut_after", 4095}},
         .lines = {"[VORN] New version of client.swf detected (Local: 10, Server: 4096).",
                   "[VORN] Downloading client.swf...",
                   "[VORN] SWF download error: IncompleteRead('the body ended after 4095 of the expected 4096 bytes')"},
         .result = true,
         .outcome = Outcome::unchanged},
        {.name = "NewVersionLengthTooLargeForTheClient",
         .stored = Stored::other_size,
         .site = {{"get_length", "18446744073709551615"}, {"get_cut_after", 3}},
         .lines = {"[VORN] New version of client.swf detected (Local: 10, Server: 4096).",
                   "[VORN] Downloading client.swf...",
                   "[VORN] SWF download error: IncompleteRead('the body ended after 3 of the expected 4096 bytes')"},
         .result = true,
         .outcome = Outcome::unchanged},
        // Each byte restarts the stall watch; the average speed still ends it.
        {.name = "NewVersionBodyDrips",
         .stored = Stored::other_size,
         .site = {{"swf_size", 6}, {"get_drip", 2}},
         .lines = {"[VORN] New version of client.swf detected (Local: 10, Server: 6).",
                   "[VORN] Downloading client.swf...",
                   "[VORN] SWF download error: Timeout('Operation too slow. Less than 1024 bytes/sec *"},
         .result = true,
         .outcome = Outcome::unchanged,
         .download_timeouts = Timeouts{.connect = 1s, .stall = 5s, .min_speed = 1024, .min_speed_time = 3s}},
        {.name = "HeadPastItsDeadline",
         .stored = Stored::other_size,
         .site = {{"head_delay", 3}},
         .lines = {"[VORN] SWF check error: Timeout('Operation timed out after *"},
         .result = true,
         .outcome = Outcome::unchanged,
         .check_timeouts = Timeouts{.connect = 1s, .stall = 10s, .deadline = 2s}},
        // The temporary file: made fresh, never written through a link, left to its holder.
        {.name = "StaleTemporaryLongerThanTheNewBody",
         .stored = Stored::none,
         .site = {},
         .lines = {"[VORN] client.swf does not exist.", "[VORN] Downloading client.swf...",
                   "[VORN] client.swf downloaded (4096 bytes)."},
         .result = true,
         .outcome = Outcome::fresh,
         .temporary = Temporary::stale},
        {.name = "StaleTemporaryRemovedWithNoDownload",
         .stored = Stored::same_size,
         .site = {},
         .lines = {"[VORN] client.swf is up to date."},
         .result = true,
         .outcome = Outcome::unchanged,
         .temporary = Temporary::stale},
        {.name = "LinkedTemporaryOn404",
         .stored = Stored::other_size,
         .site = {{"get_status", 404}},
         .lines = {"[VORN] New version of client.swf detected (Local: 10, Server: 4096).",
                   "[VORN] Downloading client.swf...",
                   "[VORN] SWF download error: HTTPError('The requested URL returned error: 404')"},
         .result = true,
         .outcome = Outcome::unchanged,
         .temporary = Temporary::link},
        {.name = "LinkedTemporaryOnSuccess",
         .stored = Stored::none,
         .site = {},
         .lines = {"[VORN] client.swf does not exist.", "[VORN] Downloading client.swf...",
                   "[VORN] client.swf downloaded (4096 bytes)."},
         .result = true,
         .outcome = Outcome::fresh,
         .temporary = Temporary::link},
        {.name = "HeldTemporaryKeepsTheStoredFile",
         .stored = Stored::other_size,
         .site = {},
         .lines = {"[VORN] Another launcher is downloading client.swf."},
         .result = true,
         .outcome = Outcome::unchanged,
         .temporary = Temporary::held},
        {.name = "HeldTemporaryWithNoStoredFile",
         .stored = Stored::none,
         .site = {},
         .lines = {"[VORN] Another launcher is downloading client.swf."},
         .result = false,
         .outcome = Outcome::absent,
         .temporary = Temporary::held},
    };
    return rows;
}

class SwfSync : public ::testing::TestWithParam<SwfCase> {
protected:
    static void SetUpTestSuite() { site = new StandIn(); }
    static void TearDownTestSuite() { delete site; }
    void SetUp() override { site->reset(); }

    static StandIn* site;
    ScratchFolder scratch;
    fs::path dir = scratch.path();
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
    case Stored::larger:
        testing::write_file(swf, LARGER_CLIENT);
        break;
    case Stored::directory:
        fs::create_directory(swf);
        break;
    }
    const fs::path temporary = dir / "client.swf.tmp";
    const fs::path elsewhere = dir / "elsewhere.txt";
    int holder = -1;
    switch (row.temporary) {
    case Temporary::none:
        break;
    case Temporary::stale:
        testing::write_file(temporary, STALE);
        break;
    case Temporary::link:
        testing::write_file(elsewhere, ELSEWHERE);
        fs::create_symlink(elsewhere, temporary);
        break;
    case Temporary::held:
        testing::write_file(temporary, STALE);
        holder = open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
        break;
    }
    nlohmann::json site_settings = {{"swf_size", SERVER_SIZE}};
    if (row.site.is_object()) {
        site_settings.update(row.site);
    }
    site->configure(site_settings);

    const ClosedPort nothing_listens;
    SwfSettings settings{.swf_url = (row.site_down ? nothing_listens.url() : site->update_url()) + "/client.swf",
                         .swf_file = swf,
                         .headers = {{"User-Agent", "test-agent"}},
                         .check_timeouts = row.check_timeouts.value_or(Timeouts{.connect = 1s, .stall = 1s}),
                         .download_timeouts = row.download_timeouts.value_or(Timeouts{.connect = 1s, .stall = 1s}),
                         .max_client_bytes = row.max_client_bytes};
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
    if (row.temporary == Temporary::held) {
        EXPECT_EQ(testing::read_file(temporary), STALE) << "another launcher's file was touched";
        close(holder);
    } else {
        EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
    }
    if (row.temporary == Temporary::link) {
        EXPECT_EQ(testing::read_file(elsewhere), ELSEWHERE) << "written through the link";
    }
    EXPECT_FALSE(fs::is_symlink(swf));
    switch (row.outcome) {
    case Outcome::absent:
        EXPECT_FALSE(fs::is_regular_file(swf));
        break;
    case Outcome::unchanged:
        EXPECT_EQ(testing::read_file(swf), row.stored == Stored::same_size ? SAME_SIZE_CLIENT
                                           : row.stored == Stored::larger  ? LARGER_CLIENT
                                                                           : OLD_CLIENT);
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
    const ScratchFolder scratch;
    auto http = make_http_client();
    {
        CapturedOutput quiet;
        download_swf(*http, {.swf_url = site.update_url() + "/client.swf",
                             .swf_file = scratch.path() / "client.swf",
                             .headers = {{"User-Agent", "agent/1"}}});
    }
    const auto log = site.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["headers"]["User-Agent"], "agent/1");
    EXPECT_FALSE(log[0]["headers"].contains("Accept-Encoding"));
}

// With the program's folder unknown the check ends at once with its error line, and nothing else.
TEST(SwfFolderUnknown, EndsTheCheckWithItsErrorLine) {
    auto http = make_http_client();
    CapturedOutput captured;
    EXPECT_FALSE(check_and_update_swf(*http, {.swf_url = "http://127.0.0.1:1/client.swf",
                                              .swf_file = std::unexpected(Error{"OSError", "no folder"}),
                                              .headers = {}}));
    EXPECT_EQ(captured.text(), "\n[VORN] Checking client.swf...\n[VORN] SWF check error: OSError('no folder')\n");
}

// The bounds that a real start runs with; the tests above use shorter ones through the settings.
TEST(SwfDefaults, AreTheNamedBounds) {
    const SwfSettings settings;
    EXPECT_EQ(settings.check_timeouts.deadline, 30s);
    EXPECT_EQ(settings.check_timeouts.stall, 10s);
    EXPECT_EQ(settings.download_timeouts.deadline, 0s) << "a large file on a slow line must still arrive";
    EXPECT_EQ(settings.download_timeouts.min_speed, 1024u);
    EXPECT_EQ(settings.download_timeouts.min_speed_time, 60s);
    EXPECT_EQ(settings.download_timeouts.stall, 60s);
}

class SwfFolder : public ::testing::Test {
protected:
    SwfSettings settings_for(const StandIn& site) const {
        return {.swf_url = site.update_url() + "/client.swf",
                .swf_file = dir / "client.swf",
                .headers = {{"User-Agent", "test-agent"}},
                .check_timeouts = {.connect = 5s, .stall = 5s},
                .download_timeouts = {.connect = 5s, .stall = 5s}};
    }
    ScratchFolder scratch;
    fs::path dir = scratch.path();
};

// Two launchers in one folder, the first one slowed: the second leaves the first one's download
// alone, and the stored file is byte for byte the site's or the old one, never a mix. Then both
// at once, a few times over.
TEST_F(SwfFolder, TwoLaunchersAtOnce) {
    constexpr std::size_t size = 200000;
    StandIn site;
    site.configure({{"swf_size", size}, {"get_rate", 200000}});
    const fs::path swf = dir / "client.swf";
    testing::write_file(swf, OLD_CLIENT);
    const auto settings = settings_for(site);
    CapturedOutput captured;
    {
        std::atomic<bool> first_result = false;
        std::thread first([&] {
            auto http = make_http_client();
            first_result = check_and_update_swf(*http, settings);
        });
        ASSERT_TRUE([&] {
            for (int i = 0; i < 400 && !fs::exists(dir / "client.swf.tmp"); ++i) {
                std::this_thread::sleep_for(10ms);
            }
            return fs::exists(dir / "client.swf.tmp");
        }()) << captured.text();
        std::this_thread::sleep_for(100ms); // past the moment between its creation and its lock
        auto http = make_http_client();
        EXPECT_TRUE(check_and_update_swf(*http, settings));
        EXPECT_EQ(testing::read_file(swf), OLD_CLIENT);
        first.join();
        EXPECT_TRUE(first_result);
    }
    const std::string output = captured.text();
    EXPECT_NE(output.find("\n[VORN] Checking client.swf...\n[VORN] Another launcher is downloading client.swf.\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(testing::read_file(swf), testing::served_bytes(size));

    site.configure({{"swf_size", size}, {"get_rate", nullptr}, {"swf_seed", 2}});
    for (int round = 0; round < 5; ++round) {
        testing::write_file(swf, OLD_CLIENT);
        std::vector<std::thread> launchers;
        for (int i = 0; i < 3; ++i) {
            launchers.emplace_back([&] {
                auto http = make_http_client();
                check_and_update_swf(*http, settings);
            });
        }
        for (auto& launcher : launchers) {
            launcher.join();
        }
        const std::string stored = testing::read_file(swf);
        EXPECT_TRUE(stored == OLD_CLIENT || stored == testing::served_bytes(size, 2)) << "round " << round;
        EXPECT_FALSE(fs::exists(dir / "client.swf.tmp"));
    }
}

// One client serves the check, the download and the notice over one connection.
TEST_F(SwfFolder, OneConnectionServesEveryRequest) {
    StandIn site;
    site.configure({{"notice_b64", testing::base64("news")}});
    testing::write_file(dir / "client.swf", OLD_CLIENT);
    auto http = make_http_client();
    {
        CapturedOutput quiet;
        EXPECT_TRUE(check_and_update_swf(*http, settings_for(site)));
        EXPECT_TRUE(check_game_news(*http, {.info_url = site.update_url() + "/informacja.txt", .headers = {}}));
    }
    const auto log = site.log();
    ASSERT_EQ(log.size(), 3u) << log.dump(1);
    EXPECT_EQ(log[0]["method"], "HEAD");
    EXPECT_EQ(log[1]["path"], "/client.swf");
    EXPECT_EQ(log[2]["path"], "/informacja.txt");
    EXPECT_EQ(log[1]["client_port"], log[0]["client_port"]);
    EXPECT_EQ(log[2]["client_port"], log[0]["client_port"]);
}

// A temporary file that is let go without a commit, as when an exception leaves the download, is
// removed with it; a moved-from one leaves the file to its new owner.
TEST_F(SwfFolder, TemporaryFileDroppedWithoutACommitIsRemoved) {
    const fs::path temporary = dir / "client.swf.tmp";
    {
        auto file = OutputFile::create(temporary);
        ASSERT_TRUE(file) << file.error().call_form();
        const std::string bytes = "partial";
        ASSERT_TRUE(file->write(std::as_bytes(std::span(bytes))));
        auto moved = std::move(*file);
        EXPECT_TRUE(fs::exists(temporary));
    }
    EXPECT_FALSE(fs::exists(temporary));
}

// A leftover at the temporary path, a killed run's file or a link, goes as the file is made: the
// file is new, and what the link pointed at stays as it was.
TEST_F(SwfFolder, ATemporaryFileIsMadeNewOverALeftover) {
    const fs::path temporary = dir / "client.swf.tmp";
    const fs::path elsewhere = dir / "elsewhere.txt";
    testing::write_file(elsewhere, "not the launcher's");
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link" : "a file");
        if (link) {
            fs::create_symlink(elsewhere, temporary);
        } else {
            testing::write_file(temporary, "a stale leftover, longer than the new content");
        }
        auto file = OutputFile::create(temporary);
        ASSERT_TRUE(file) << file.error().call_form();
        const std::string bytes = "new";
        ASSERT_TRUE(file->write(std::as_bytes(std::span(bytes))));
        ASSERT_TRUE(file->commit(dir / "client.swf"));
        EXPECT_EQ(testing::read_file(dir / "client.swf"), "new");
        EXPECT_EQ(testing::read_file(elsewhere), "not the launcher's");
    }
}

// Everything written to the standard output while `run` runs, with the output on `writer`.
std::string output_through(int writer, int reader, const std::function<void()>& run) {
    std::string seen;
    std::thread reading([&] {
        char buffer[4096];
        for (auto n = read(reader, buffer, sizeof buffer); n > 0; n = read(reader, buffer, sizeof buffer)) {
            seen.append(buffer, static_cast<std::size_t>(n));
        }
    });
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(writer, STDOUT_FILENO);
    close(writer);
    run();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    reading.join();
    close(reader);
    return seen;
}

// What a terminal shows for `bytes`: a carriage return goes back to the start of the line, and
// blanks at the ends of lines are not seen.
std::string screen_of(const std::string& bytes) {
    std::string screen, line;
    std::size_t column = 0;
    for (const char c : bytes) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            line.erase(line.find_last_not_of(' ') + 1);
            screen += line + "\n";
            line.clear();
            column = 0;
        } else {
            if (column < line.size()) {
                line[column] = c;
            } else {
                line.push_back(c);
            }
            ++column;
        }
    }
    return screen + line;
}

// On a terminal the download shows one progress line, redrawn in place at most ten times a
// second and gone before the next line; into a pipe not one byte is added.
TEST_F(SwfFolder, ProgressLineOnlyOnATerminal) {
    constexpr std::size_t size = 300000;
    StandIn site;
    site.configure({{"swf_size", size}, {"get_rate", 150000}});
    const auto settings = settings_for(site);
    const std::string lines = "[VORN] Downloading client.swf...\n[VORN] client.swf downloaded (300000 bytes).\n";

    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    auto http = make_http_client();
    EXPECT_EQ(output_through(pipe_fds[1], pipe_fds[0], [&] { download_swf(*http, settings); }), lines);

    int terminal = -1, program_side = -1;
    ASSERT_EQ(openpty(&terminal, &program_side, nullptr, nullptr, nullptr), 0);
    termios raw{};
    tcgetattr(program_side, &raw);
    cfmakeraw(&raw); // no line-end translation: the bytes as written
    tcsetattr(program_side, TCSANOW, &raw);
    const auto start = std::chrono::steady_clock::now();
    const std::string shown = output_through(program_side, terminal, [&] { download_swf(*http, settings); });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    EXPECT_EQ(screen_of(shown), lines) << shown;
    int redraws = 0;
    for (auto at = shown.find("\r[VORN] Downloading: "); at != std::string::npos;
         at = shown.find("\r[VORN] Downloading: ", at + 1)) {
        ++redraws;
    }
    EXPECT_GE(redraws, 3) << shown;
    EXPECT_LE(redraws, static_cast<int>(seconds * 10) + 1) << shown;
    EXPECT_NE(shown.find(" of 293.0 KiB, "), std::string::npos) << shown;
    EXPECT_NE(shown.find(" KiB/s, 0:0"), std::string::npos) << shown;
    EXPECT_NE(shown.find(" left"), std::string::npos) << shown;
    EXPECT_EQ(testing::read_file(dir / "client.swf"), testing::served_bytes(size));
}

} // namespace
} // namespace vorn
