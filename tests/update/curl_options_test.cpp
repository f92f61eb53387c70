// A libcurl that refuses one option (one too old for it, or out of memory) or cannot grow the
// header list: the request ends before it is sent, as a download error naming the option.
// This program's own curl_easy_setopt and curl_slist_append stand in front of libcurl's, whose
// real ones they call for everything else.
#include "tests/support/standin.h"
#include "tests/update/scratch.h"
#include "update/notice.h"
#include "update/swf_sync.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <filesystem>

namespace {

CURLoption refused_option = CURLOPT_LASTENTRY; // none
bool refuse_headers = false;

} // namespace

extern "C" CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    using Real = CURLcode (*)(CURL*, CURLoption, ...);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "curl_easy_setopt"));
    if (option == refused_option) {
        return CURLE_UNKNOWN_OPTION;
    }
    // Every option takes one argument of a register's width: a long, a curl_off_t or a pointer.
    va_list arguments;
    va_start(arguments, option);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    return real(handle, option, argument);
}

extern "C" curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    using Real = curl_slist* (*)(curl_slist*, const char*);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "curl_slist_append"));
    return refuse_headers ? nullptr : real(list, text);
}

namespace vorn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CapturedOutput;
using testing::ScratchFolder;
using testing::StandIn;

struct OptionCase {
    std::string name;
    CURLoption option;
    bool headers = false;
    std::string error; // in call form
};

#define REFUSED(option)                                                                                                \
    OptionCase {                                                                                                       \
#option, option, false,                                                                                        \
            "RequestError('libcurl refused the option " #option ": An unknown option was passed in to libcurl')"       \
    }

class CurlOptions : public ::testing::TestWithParam<OptionCase> {
protected:
    static void SetUpTestSuite() { site = new StandIn(); }
    static void TearDownTestSuite() { delete site; }
    void SetUp() override { site->reset(); }
    void TearDown() override {
        refused_option = CURLOPT_LASTENTRY;
        refuse_headers = false;
    }
    static StandIn* site;
    ScratchFolder scratch;
    fs::path dir = scratch.path();
};
StandIn* CurlOptions::site = nullptr;

// The check (HEAD), the download (GET) and the notice each end with their own error line, and
// nothing reaches the site.
TEST_P(CurlOptions, EndTheRequestNamingTheOption) {
    const OptionCase& row = GetParam();
    const fs::path swf = dir / "client.swf";
    testing::write_file(swf, "old client");
    const SwfSettings settings{
        .swf_url = site->update_url() + "/client.swf",
        .swf_file = swf,
        .headers = {{"User-Agent", "test-agent"}},
        .check_timeouts = {.connect = 5s, .stall = 5s},
        .download_timeouts = {.connect = 5s, .stall = 5s, .min_speed = 1, .min_speed_time = 60s}};
    auto http = make_http_client();
    refused_option = row.option;
    refuse_headers = row.headers;
    CapturedOutput output;
    EXPECT_TRUE(check_and_update_swf(*http, settings));
    EXPECT_TRUE(download_swf(*http, settings));
    EXPECT_FALSE(check_game_news(
        *http, {.info_url = site->update_url() + "/informacja.txt", .headers = {{"User-Agent", "test-agent"}}}));
    // The stand-in's own control requests go through libcurl too.
    refused_option = CURLOPT_LASTENTRY;
    refuse_headers = false;
    const std::string text = output.text();
    const std::string colon = row.error.substr(0, row.error.find('(')) + ": " +
                              row.error.substr(row.error.find('(') + 2, row.error.size() - row.error.find('(') - 4);
    EXPECT_NE(text.find("[VORN] SWF check error: " + row.error + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[VORN] SWF download error: " + row.error + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[VORN] Download error: " + colon + "\n"), std::string::npos) << text;
    EXPECT_EQ(site->log().size(), 0u) << site->log().dump(1);
    EXPECT_EQ(testing::read_file(swf), "old client");
    EXPECT_FALSE(fs::exists(dir / "client.swf.tmp"));
}

INSTANTIATE_TEST_SUITE_P(Rows, CurlOptions,
                         ::testing::Values(REFUSED(CURLOPT_URL), REFUSED(CURLOPT_PROTOCOLS_STR),
                                           REFUSED(CURLOPT_REDIR_PROTOCOLS_STR), REFUSED(CURLOPT_MAXREDIRS),
                                           REFUSED(CURLOPT_PROXY), REFUSED(CURLOPT_CONNECTTIMEOUT),
                                           REFUSED(CURLOPT_TIMEOUT), REFUSED(CURLOPT_XFERINFOFUNCTION),
                                           REFUSED(CURLOPT_NOSIGNAL),
                                           OptionCase{"HeaderList", CURLOPT_LASTENTRY, true,
                                                      "MemoryError('cannot add the header User-Agent to the "
                                                      "request')"}),
                         [](const auto& info) { return info.param.name; });

// The options that only one kind of request sets end that one: the HEAD's and the download's.
TEST(CurlOptionsOfOneRequest, EndOnlyThatRequest) {
    StandIn site;
    const ScratchFolder scratch;
    const fs::path& dir = scratch.path();
    const SwfSettings settings{.swf_url = site.update_url() + "/client.swf",
                               .swf_file = dir / "client.swf",
                               .headers = {{"User-Agent", "test-agent"}}};
    auto http = make_http_client();
    const auto call = [](const char* option) {
        return "RequestError('libcurl refused the option " + std::string(option) +
               ": An unknown option was passed in to libcurl')";
    };
    testing::write_file(dir / "client.swf", "old client");
    {
        refused_option = CURLOPT_NOBODY;
        CapturedOutput output;
        EXPECT_TRUE(check_and_update_swf(*http, settings));
        EXPECT_NE(output.text().find("[VORN] SWF check error: " + call("CURLOPT_NOBODY")), std::string::npos)
            << output.text();
    }
    {
        refused_option = CURLOPT_WRITEFUNCTION;
        CapturedOutput output;
        EXPECT_TRUE(check_and_update_swf(*http, settings));
        EXPECT_NE(output.text().find("[VORN] SWF download error: " + call("CURLOPT_WRITEFUNCTION")), std::string::npos)
            << output.text();
        EXPECT_EQ(testing::read_file(dir / "client.swf"), "old client");
    }
    refused_option = CURLOPT_LASTENTRY;
}

} // namespace
} // namespace vorn
