// The proxy decision: the environment's variables first, then the system's settings, and how the
// console names the result.
#include "update/proxy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <utility>

namespace vorn {
namespace {

struct ProxyCase {
    const char* name;
    const char* url;
    ProxyEnvironment environment;
    SystemProxy system;
    std::string proxy;   // what libcurl is given; "" for none
    std::string console; // the console's form of it
    std::string no_proxy = {};
};

const std::string HTTPS = "https://update.example.com/client.swf";
const std::string HTTP = "http://update.example.com/informacja.txt";

const ProxyCase CASES[] = {
    {"NothingSet", HTTPS.c_str(), {}, {}, "", "none"},
    {"HttpsProxyForHttps",
     HTTPS.c_str(),
     {.https_proxy = "http://proxy.example:3128"},
     {},
     "http://proxy.example:3128",
     "http://proxy.example:3128"},
    {"HttpProxyIsNotForHttps", HTTPS.c_str(), {.http_proxy = "http://proxy.example:3128"}, {}, "", "none"},
    {"HttpProxyForHttp",
     HTTP.c_str(),
     {.http_proxy = "proxy.example:8080"},
     {},
     "http://proxy.example:8080",
     "http://proxy.example:8080"},
    {"SchemeProxyBeforeAllProxy",
     HTTP.c_str(),
     {.http_proxy = "http://one.example:1", .all_proxy = "socks5h://two.example:2"},
     {},
     "http://one.example:1",
     "http://one.example:1"},
    {"AllProxyWhenNoSchemeProxy",
     HTTPS.c_str(),
     {.all_proxy = "socks5h://two.example:1080"},
     {},
     "socks5h://two.example:1080",
     "socks5h://two.example:1080"},
    {"CredentialsKeptButNotShown",
     HTTPS.c_str(),
     {.https_proxy = "http://ann:s3cret@proxy.example:3128/"},
     {},
     "http://ann:s3cret@proxy.example:3128/",
     "http://proxy.example:3128"},
    {"AtSignInPasswordNotShown",
     HTTPS.c_str(),
     {.https_proxy = "http://ann:p@ss@proxy.example:3128"},
     {},
     "http://ann:p@ss@proxy.example:3128",
     "http://proxy.example:3128"},
    {"NoProxyExactHost",
     HTTPS.c_str(),
     {.https_proxy = "proxy.example:3128", .no_proxy = "update.example.com"},
     {},
     "",
     "none"},
    {"NoProxyDomain",
     HTTPS.c_str(),
     {.https_proxy = "proxy.example:3128", .no_proxy = "localhost, .example.com"},
     {},
     "",
     "none"},
    {"NoProxyDomainWithoutDot",
     HTTPS.c_str(),
     {.https_proxy = "proxy.example:3128", .no_proxy = "example.com"},
     {},
     "",
     "none"},
    {"NoProxyIsNoSuffixMatch",
     HTTPS.c_str(),
     {.https_proxy = "proxy.example:3128", .no_proxy = "ample.com"},
     {},
     "http://proxy.example:3128",
     "http://proxy.example:3128",
     "ample.com"},
    {"NoProxyStar", HTTPS.c_str(), {.https_proxy = "proxy.example:3128", .no_proxy = "*"}, {}, "", "none"},
    {"NoProxyCaseBlind",
     HTTPS.c_str(),
     {.https_proxy = "proxy.example:3128", .no_proxy = "UPDATE.Example.COM"},
     {},
     "",
     "none"},
    {"NoProxyAddressRange",
     "http://10.1.2.3:8000/client.swf",
     {.http_proxy = "proxy.example:3128", .no_proxy = "10.0.0.0/8"},
     {},
     "",
     "none"},
    {"NoProxyOtherRange",
     "http://11.1.2.3:8000/client.swf",
     {.http_proxy = "proxy.example:3128", .no_proxy = "10.0.0.0/8"},
     {},
     "http://proxy.example:3128",
     "http://proxy.example:3128",
     "10.0.0.0/8"},
    {"LoopbackThroughEnvironmentProxy",
     "http://127.0.0.1:8000/client.swf",
     {.http_proxy = "127.0.0.1:9"},
     {},
     "http://127.0.0.1:9",
     "http://127.0.0.1:9"},
    {"TooLongIgnored", HTTPS.c_str(), {.https_proxy = std::string(MAX_PROXY_SETTING + 1, 'a')}, {}, "", "none"},
    {"OddCharactersNotShown",
     HTTPS.c_str(),
     {.https_proxy = "http://pro\x1b[2Jxy:1"},
     {},
     "http://pro\x1b[2Jxy:1",
     "http://pro?[2Jxy:1"},

    {"EnvironmentBeforeSystem",
     HTTPS.c_str(),
     {.https_proxy = "env.example:1"},
     {.automatic = "auto.example:2", .fixed = "fixed.example:3"},
     "http://env.example:1",
     "http://env.example:1"},
    {"SystemFixed",
     HTTPS.c_str(),
     {},
     {.fixed = "fixed.example:3128"},
     "http://fixed.example:3128",
     "http://fixed.example:3128"},
    {"SystemFixedPerScheme",
     HTTPS.c_str(),
     {},
     {.fixed = "http=a.example:1;https=b.example:2"},
     "http://b.example:2",
     "http://b.example:2"},
    {"SystemFixedNoneForScheme", HTTPS.c_str(), {}, {.fixed = "http=a.example:1;ftp=c.example:3"}, "", "none"},
    {"SystemFixedSocks",
     HTTPS.c_str(),
     {},
     {.fixed = "http=a.example:1;socks=s.example:1080"},
     "socks4://s.example:1080",
     "socks4://s.example:1080"},
    {"SystemBypassWildcard",
     HTTPS.c_str(),
     {},
     {.fixed = "fixed.example:3", .bypass = "intranet;*.example.com"},
     "",
     "none"},
    {"SystemBypassOther",
     HTTPS.c_str(),
     {},
     {.fixed = "fixed.example:3", .bypass = "*.example.org;<local>"},
     "http://fixed.example:3",
     "http://fixed.example:3"},
    {"SystemBypassLocal",
     "http://updates/client.swf",
     {},
     {.fixed = "fixed.example:3", .bypass = "<local>"},
     "",
     "none"},
    {"SystemBypassWithScheme",
     HTTPS.c_str(),
     {},
     {.fixed = "fixed.example:3", .bypass = "https://update.*"},
     "",
     "none"},
    {"SystemLoopbackDirect", "http://127.0.0.1:8000/client.swf", {}, {.fixed = "fixed.example:3"}, "", "none"},
    {"SystemAutomatic",
     HTTPS.c_str(),
     {},
     {.automatic = "auto.example:8080;backup.example:8080", .fixed = "f:1"},
     "http://auto.example:8080",
     "http://auto.example:8080"},
    {"SystemAutomaticDirect", HTTPS.c_str(), {}, {.automatic = "", .fixed = "fixed.example:3"}, "", "none"},
    {"SystemAutomaticFoundNothing",
     HTTPS.c_str(),
     {},
     {.automatic = std::nullopt, .fixed = "fixed.example:3"},
     "http://fixed.example:3",
     "http://fixed.example:3"},
};

void PrintTo(const ProxyCase& row, std::ostream* out) {
    *out << row.name;
}

class ProxyDecision : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(ProxyDecision, ChoosesAndNames) {
    const auto& row = GetParam();
    const ProxyChoice choice = choose_proxy(row.url, row.environment, row.system);
    EXPECT_EQ(choice.proxy, row.proxy);
    EXPECT_EQ(choice.no_proxy, row.no_proxy);
    EXPECT_EQ(proxy_for_console(choice), row.console);
}

INSTANTIATE_TEST_SUITE_P(Rows, ProxyDecision, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Which of http_proxy and HTTP_PROXY is read: the lower case first, the capitals too, but not in a
// CGI program's environment, where HTTP_PROXY is a request's header and is also taken from the
// window's engine.
TEST(ProxyEnvironment, HttpProxyInEitherCaseOutsideCgi) {
    struct Row {
        const char* name;
        const char* lower;
        const char* upper;
        const char* request_method;
        std::optional<std::string> read;
        bool upper_kept;
    };
    const Row rows[] = {
        {"HTTP_PROXY alone", nullptr, "http://upper:1", nullptr, "http://upper:1", true},
        {"http_proxy alone", "http://lower:2", nullptr, nullptr, "http://lower:2", false},
        {"both: the lower case", "http://lower:2", "http://upper:1", nullptr, "http://lower:2", true},
        {"HTTP_PROXY in a CGI program", nullptr, "http://upper:1", "GET", std::nullopt, false},
        {"http_proxy in a CGI program", "http://lower:2", "http://upper:1", "", "http://lower:2", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const auto& [name, value] : {std::pair{"http_proxy", row.lower}, std::pair{"HTTP_PROXY", row.upper},
                                          std::pair{"REQUEST_METHOD", row.request_method}}) {
            value != nullptr ? setenv(name, value, 1) : unsetenv(name);
        }
        EXPECT_EQ(proxy_environment().http_proxy, row.read);
        forget_cgi_http_proxy();
        EXPECT_EQ(std::getenv("HTTP_PROXY") != nullptr, row.upper_kept);
        EXPECT_EQ(proxy_environment().http_proxy, row.read) << "the same after the engine's copy is settled";
    }
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    unsetenv("REQUEST_METHOD");
}

} // namespace
} // namespace vorn
