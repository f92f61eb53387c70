// A client at the HTTP seam that throws part-way, a standard exception or anything else: the
// stages catch it at their boundary with their own lines, the temporary file goes, the stored
// file stays, and the run goes on from the client file to the notice.
#include "tests/support/standin.h"
#include "tests/update/scratch.h"
#include "update/notice.h"
#include "update/swf_sync.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::CapturedOutput;
using testing::lines_of;
using testing::ScratchFolder;

enum class Throws { standard, other };
enum class Where { head, body };

[[noreturn]] void throw_one(Throws what) {
    if (what == Throws::standard) {
        throw std::runtime_error("the line went down");
    }
    throw 42;
}

// Answers HEAD with a size other than the stored file's (or throws there); every GET sends part
// of a body and throws: for the client file 1.5 MiB, more than the download's buffer, so that
// some of it is in the temporary file by then.
class ThrowingClient final : public HttpClient {
public:
    ThrowingClient(Throws what, Where where) : what_(what), where_(where) {}

    std::expected<HeadResult, Error> head(const std::string&, const Headers&, const Timeouts&) override {
        if (where_ == Where::head) {
            throw_one(what_);
        }
        return HeadResult{.status = 200, .content_length = std::to_string(BODY_BYTES * 2)};
    }

    std::expected<GetResult, Error> get(const std::string& url, const Headers&, const Timeouts&, const ChunkSink& sink,
                                        const BodyLimits&) override {
        const std::size_t part = url.ends_with("/client.swf") ? BODY_BYTES / 2 : 100;
        const std::vector<std::byte> chunk(part / 4, std::byte{'n'});
        for (int i = 0; i < 4; ++i) {
            if (auto taken = sink(chunk); !taken) {
                return std::unexpected(taken.error());
            }
        }
        if (url.ends_with("/client.swf")) {
            std::error_code error;
            temporary_bytes = fs::file_size(temporary, error);
        }
        throw_one(what_);
    }

    fs::path temporary;
    std::uintmax_t temporary_bytes = 0; // what the temporary file held as the client threw

    static constexpr std::size_t BODY_BYTES = 3 * 1024 * 1024;

private:
    Throws what_;
    Where where_;
};

struct ThrowCase {
    std::string name;
    Throws what;
    Where where;
    bool stored_before;
    std::vector<std::string> swf_lines; // after "Checking client.swf..."
    bool result;
    std::string notice_line;
};

const std::string STANDARD_CALL = "RuntimeError('the line went down')";
const std::string OTHER_CALL = "UnknownError('an exception that is not a standard one')";
const std::string NEW_VERSION = "[VORN] New version of client.swf detected (Local: 10, Server: 6291456).";

class ThrowingSeam : public ::testing::TestWithParam<ThrowCase> {
protected:
    ScratchFolder scratch_;
    fs::path dir_ = scratch_.path();
};

TEST_P(ThrowingSeam, StagesCatchAndTheRunGoesOn) {
    const ThrowCase& row = GetParam();
    const fs::path swf = dir_ / "client.swf";
    if (row.stored_before) {
        testing::write_file(swf, "old client");
    }
    ThrowingClient http(row.what, row.where);
    http.temporary = dir_ / "client.swf.tmp";
    bool result = !row.result;
    std::optional<Notice> notice{Notice{}};
    CapturedOutput output;
    const Headers headers = {{"User-Agent", "test-agent"}};
    EXPECT_NO_THROW(result = check_and_update_swf(
                        http, {.swf_url = "http://127.0.0.1:1/client.swf", .swf_file = swf, .headers = headers}));
    EXPECT_NO_THROW(notice =
                        check_game_news(http, {.info_url = "http://127.0.0.1:1/informacja.txt", .headers = headers}));
    const auto lines = lines_of(output.text());

    std::vector<std::string> expected = {"", "[VORN] Checking client.swf..."};
    expected.insert(expected.end(), row.swf_lines.begin(), row.swf_lines.end());
    expected.insert(expected.end(),
                    {"", "[VORN] ========================================", "[VORN] CHECKING INFO (TXT FILE)",
                     "==========================================", row.notice_line});
    EXPECT_EQ(lines, expected) << output.text();
    EXPECT_EQ(result, row.result);
    EXPECT_FALSE(notice.has_value());
    if (row.where == Where::body) {
        EXPECT_EQ(http.temporary_bytes, 1024u * 1024u) << "the temporary file had the first chunk when it threw";
    }
    EXPECT_FALSE(fs::exists(dir_ / "client.swf.tmp"));
    if (row.stored_before) {
        EXPECT_EQ(testing::read_file(swf), "old client");
    } else {
        EXPECT_FALSE(fs::exists(swf));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ThrowingSeam,
    ::testing::Values(
        ThrowCase{"HeadThrowsStandard",
                  Throws::standard,
                  Where::head,
                  true,
                  {"[VORN] SWF check error: " + STANDARD_CALL},
                  true,
                  "[VORN] General error: RuntimeError: the line went down"},
        ThrowCase{"HeadThrowsAnInt",
                  Throws::other,
                  Where::head,
                  true,
                  {"[VORN] SWF check error: " + OTHER_CALL},
                  true,
                  "[VORN] General error: UnknownError: an exception that is not a standard one"},
        ThrowCase{"BodyThrowsStandard",
                  Throws::standard,
                  Where::body,
                  true,
                  {NEW_VERSION, "[VORN] Downloading client.swf...", "[VORN] SWF download error: " + STANDARD_CALL},
                  true,
                  "[VORN] General error: RuntimeError: the line went down"},
        ThrowCase{"BodyThrowsAnInt",
                  Throws::other,
                  Where::body,
                  true,
                  {NEW_VERSION, "[VORN] Downloading client.swf...", "[VORN] SWF download error: " + OTHER_CALL},
                  true,
                  "[VORN] General error: UnknownError: an exception that is not a standard one"},
        ThrowCase{"FirstDownloadThrowsAnInt",
                  Throws::other,
                  Where::body,
                  false,
                  {"[VORN] client.swf does not exist.", "[VORN] Downloading client.swf...",
                   "[VORN] SWF download error: " + OTHER_CALL},
                  false,
                  "[VORN] General error: UnknownError: an exception that is not a standard one"}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace vorn
