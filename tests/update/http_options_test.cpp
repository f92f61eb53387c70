// The update client's platform options: the Windows choice and the others', as pure choices (no
// libcurl for mingw here), and each set without complaint on a real handle of this libcurl.
#include "update/http_options.h"

#include <gtest/gtest.h>

#include <memory>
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

} // namespace
} // namespace vorn
