// The update client's platform options: the Windows choice and the others', as pure choices (no
// libcurl for mingw here), each set without complaint on a real handle of this libcurl, and the
// real client answering a proxy that asks for Digest credentials.
#include "update/http_options.h"

#include "tests/support/logging_proxy.h"
#include "tests/support/standin.h"
#include "update/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace vorn {
namespace {

struct OptionsCase {
    const char* name;
    TransferPlatform platform;
    const char* proxy;
    bool default_credentials;
};

class TransferOptionsChoice : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(TransferOptionsChoice, AsksAnyMethodAndTakesCredentialsFromTheAddressFirst) {
    const auto& row = GetParam();
    const TransferOptions options = transfer_options(row.platform, row.proxy);
    EXPECT_EQ(options.proxy_auth, static_cast<long>(CURLAUTH_ANY));
    EXPECT_EQ(options.default_credentials, row.default_credentials);
    // Schannel's revocation check gives way only where no revocation server answers.
    EXPECT_EQ(options.ssl_options,
              row.platform == TransferPlatform::windows ? static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT) : 0L);
    EXPECT_EQ(options.ssl_options & static_cast<long>(CURLSSLOPT_NO_REVOKE), 0L);
}

constexpr auto WINDOWS = TransferPlatform::windows;
constexpr auto OTHER = TransferPlatform::other;

INSTANTIATE_TEST_SUITE_P(
    Cases, TransferOptionsChoice,
    ::testing::Values(OptionsCase{"WindowsProxyWithoutUser", WINDOWS, "http://proxy.example:3128", true},
                      OptionsCase{"WindowsProxyWithoutScheme", WINDOWS, "proxy.example:3128", true},
                      OptionsCase{"WindowsProxyWithUser", WINDOWS, "http://ann:s3cret@proxy.example:3128/", false},
                      OptionsCase{"WindowsUserWithoutScheme", WINDOWS, "ann:p@ss@proxy.example:3128", false},
                      OptionsCase{"WindowsAtSignInThePathIsNoUser", WINDOWS, "http://proxy.example:3128/a@b", true},
                      OptionsCase{"WindowsNoProxy", WINDOWS, "", false},
                      OptionsCase{"OtherProxyWithoutUser", OTHER, "http://proxy.example:3128", false},
                      OptionsCase{"OtherProxyWithUser", OTHER, "http://ann:s3cret@proxy.example:3128", false},
                      OptionsCase{"OtherNoProxy", OTHER, "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TransferOptions, EachPlatformsChoiceIsTakenByARealHandle) {
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
    ASSERT_NE(handle, nullptr);
    for (const auto platform : {WINDOWS, OTHER}) {
        EXPECT_EQ(apply_transfer_options(handle.get(), transfer_options(platform, "http://proxy.example:3128")),
                  CURLE_OK);
    }
    EXPECT_EQ(set_platform_transfer_options(handle.get(), ""), CURLE_OK);
}

// The proxy variables of this process, set for one test and put back after it.
class ProxyVariables {
public:
    explicit ProxyVariables(const std::map<std::string, std::string>& values) {
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                                 "NO_PROXY", "HTTP_PROXY"}) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            unsetenv(name);
        }
        for (const auto& [name, value] : values) {
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~ProxyVariables() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }
    ProxyVariables(const ProxyVariables&) = delete;
    ProxyVariables& operator=(const ProxyVariables&) = delete;

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// A proxy that answers every request with 407 and a Digest challenge, the user and password in
// its address: the client answers the challenge and gets through (libcurl's default would send
// them by Basic, once, and fail with the 407).
TEST(UpdateClientBehindAProxy, AnswersADigestChallengeWithTheCredentialsOfItsAddress) {
    using namespace std::chrono_literals;
    testing::StandIn site;
    testing::LoggingProxy proxy({"--digest", "ann:s3cret"});
    for (const auto& [password, passes] : {std::pair{"s3cret", true}, std::pair{"wrong", false}}) {
        SCOPED_TRACE(password);
        site.reset();
        site.configure({{"notice_b64", testing::base64("Through the proxy")}});
        const ProxyVariables variables({{"http_proxy", "http://ann:" + std::string(password) + "@" +
                                                           proxy.url().substr(std::string("http://").size())}});
        std::unique_ptr<HttpClient> http;
        std::string body;
        std::expected<GetResult, Error> got = std::unexpected(Error{});
        {
            testing::CapturedOutput quiet; // the client's line naming its proxy
            http = make_http_client(site.update_url());
            got = http->get(site.update_url() + "/informacja.txt", {},
                            Timeouts{.connect = 10s, .stall = 10s, .deadline = 30s},
                            [&](std::span<const std::byte> bytes) -> std::expected<void, Error> {
                                body.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                                return {};
                            },
                            {});
        }
        EXPECT_EQ(got.has_value(), passes) << (got ? "passed" : got.error().call_form());
        int through = 0;
        for (const auto& request : site.log()) {
            through +=
                request["path"] == "/informacja.txt" && request["headers"].value("Via", "") == testing::PROXY_VIA;
        }
        EXPECT_EQ(through, passes ? 1 : 0);
        if (passes) {
            EXPECT_EQ(body, "Through the proxy");
        }
    }
}

} // namespace
} // namespace vorn
