// The portal window for real, offscreen, against the stand-in portal: the page-load hook, the
// record in the page, the bridge's isolated world, the hand-over through xdg-open and closing.
#include "host/crash_recovery.h"
#include "host/foreign_page_strip.h"
#include "host/inject.h"
#include "host/inject_script.h"
#include "host/offline_page.h"
#include "host/page_template.h"
#include "host/portal_page.h"
#include "host/window.h"
#include "host/window_place.h"
#include "tests/support/desktop.h"
#include "tests/support/logging_proxy.h"
#include "tests/support/page.h"
#include "tests/support/standin.h"
#include "tests/support/test_window.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <regex>
#include <system_error>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::CapturedOutput;
using testing::Desktop;
using testing::occurrences;
using testing::port_of;
using testing::run_js;
using testing::StandIn;
using testing::wait_for_page;

// Opens real portal windows on Qt's offscreen platform against a local web server and judges them
// by what they print, what their pages contain, which requests reach the server and what a
// registered desktop program receives. The fixture creates the server and the desktop once per
// suite, and the tests derived from it share them, clearing them before each test. A typical test
// starts capturing output, opens a window, waits for a console line or a page state and then acts,
// because loads, scripts and bridge calls finish later in the event loop. The rules for the script
// text, the notice text and the window's place are called directly, without a window. main()
// prepares the environment and the screen before the application object exists.
const std::string DEFAULT_BASE = "https://www.vornhald.test";

class PortalWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A stand-in that cannot start fails every test here, rather than skipping them.
        try {
            site = new StandIn();
        } catch (const std::exception&) {
            site = nullptr;
        }
        desktop = new Desktop();
        setenv("DISPLAY", ":vorn-test", 1); // xdg-open's generic path wants one
    }
    static void TearDownTestSuite() {
        delete site;
        delete desktop;
    }
    void SetUp() override {
        ASSERT_NE(site, nullptr) << "the stand-in did not start";
        site->reset();
        desktop->forget_received();
    }

    std::unique_ptr<PortalWindow> open(std::optional<Notice> notice, const std::string& path = "/",
                                       DesktopOpener opener = {}) {
        if (!opener) {
            opener = [](const std::string& address) { return open_with_desktop(address); };
        }
        auto window = std::make_unique<PortalWindow>(
            testing::test_window_settings(*site, path, desktop->root(), std::move(opener)), std::move(notice));
        window->open();
        return window;
    }

    // Opens the portal's home page and waits for the console block of its load, so that what a
    // test captures afterwards is its own.
    std::unique_ptr<PortalWindow> open_and_wait_for_load(DesktopOpener opener = {}) {
        // The capture ends with this function. A test that starts its own afterwards can therefore
        // compare the console text from its very first character.
        CapturedOutput loading;
        auto window = open(std::nullopt, "/", std::move(opener));
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
        // compile in a function that returns one.
        EXPECT_TRUE(wait_for_load_block(loading)) << loading.text();
        return window;
    }

    // The output must have been captured since before the load began, or the line may already have
    // gone by. One earlier block in the same capture is enough to return at once.
    static bool wait_for_load_block(CapturedOutput& output) {
        return QTest::qWaitFor(
            [&] { return output.text().find("[VORN] EVENT: window.events.loaded") != std::string::npos; }, 10000);
    }

    // Waits for `count` injections to have been sent, as the console tells.
    static bool wait_for_injections(CapturedOutput& output, int count) {
        // The count is a total since the capture began, not the number of new injections: a test
        // that saw one and starts two more loads waits for 3.
        return QTest::qWaitFor([&] { return occurrences(output.text(), "[VORN] JavaScript sent.") >= count; }, 15000);
    }

    // Without a world argument run_js asks the page script's own world, the one that has the
    // bridge object. The bridge appears some time after the document does, so a call before this
    // wait could meet an undefined name.
    static bool wait_for_bridge(PortalWindow& window) {
        return QTest::qWaitFor([&] { return run_js(window.page(), "typeof vornHost").toString() == "object"; }, 10000);
    }

    // Calls a bridge operation from the page script's world and returns its answer as JSON.
    static std::string call_bridge(PortalWindow& window, const QString& call) {
        // The bridge answers through a promise, so the result is parked in a global and fetched by
        // polling. Clearing that global first keeps an earlier call's answer from being taken for
        // this one's, and the closing 0 makes the script's own result a plain number instead of
        // the promise.
        run_js(window.page(), "window.__answer = undefined; " + call +
                                  ".then(function (r) { window.__answer = JSON.stringify(r); }); 0");
        std::string answer;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                // An empty string stands for "no answer yet". That is unambiguous because the JSON
                // text of an answer object has at least its two braces.
                answer = run_js(window.page(), "window.__answer === undefined ? '' : window.__answer")
                             .toString()
                             .toStdString();
                return !answer.empty();
            },
            10000));
        return answer;
    }

    static StandIn* site;
    static Desktop* desktop;
};
// Static members that are not inline need a definition outside the class. They stay null until the
// first suite's set-up runs.
StandIn* PortalWindowTest::site = nullptr;
Desktop* PortalWindowTest::desktop = nullptr;

TEST(PageScript, EmbeddedTextIsTheBundleByteForByte) {
    const std::string bundle = testing::read_file(VORN_INJECT_BUNDLE);
    ASSERT_FALSE(bundle.empty());
    EXPECT_EQ(std::string(page_bundle()), bundle);
}

TEST(PageScript, RecordTravelsAsAsciiJsonWithKeysInOrder) {
    const Notice notice{"Game Update", "a\"b\\c\u2028d\u2029e ż 😀 </script>"};
    EXPECT_EQ(notice_json(notice),
              R"({"title":"Game Update","content":"a\"b\\c\u2028d\u2029e \u017c \ud83d\ude00 </script>"})");
    // The host's settings come first, as a variable of the wrapper: only the page script sees them.
    const PageScriptSettings settings{.portal_origins = {"http://127.0.0.1:1", "https://b.test\u2028\"x"},
                                      .update_site = "http://127.0.0.1:2"};
    const std::string declared = "(function () {\nvar __vornSettings__ = "
                                 R"({"portalOrigins":["http://127.0.0.1:1","https://b.test\u2028\"x"],)"
                                 R"("updateSite":"http://127.0.0.1:2"};)"
                                 "\n";
    const std::string with = page_script(settings, notice);
    EXPECT_TRUE(with.starts_with(declared + "window.__vornNewsData__ = {\"title\"")) << with.substr(0, 200);
    EXPECT_TRUE(with.ends_with(std::string(page_bundle()) + "\n})();\n"));
    EXPECT_EQ(page_script(settings, std::nullopt), declared + std::string(page_bundle()) + "\n})();\n");
}

TEST_F(PortalWindowTest, InjectsAfterEveryLoadWithTheRecordUnchanged) {
    const Notice notice{"Game Update", "Quote \" and 'single', back\\slash, \u2028sep\u2029, "
                                       "Zażółć, emoji 😀<br>second"};
    CapturedOutput output;
    auto window = open(notice);
    ASSERT_TRUE(wait_for_injections(output, 1)) << output.text();
    // One search text over several lines checks the order too: nothing else may be printed between
    // the event block and the two injection lines.
    EXPECT_NE(
        output.text().find("\n[VORN] ========================================\n[VORN] EVENT: window.events.loaded\n"
                           "[VORN] URL: " +
                           site->portal_url() +
                           "/\n[VORN] ========================================\n"
                           "[VORN] Injecting JavaScript...\n[VORN] JavaScript sent.\n"),
        std::string::npos)
        << output.text();

    EXPECT_EQ(window->view()->windowTitle(), "Vornhald - Launcher"); // not the page's own title
    // This size depends on the 1920x1080 screen that main() sets up; a smaller screen would give a
    // smaller first window.
    EXPECT_EQ(window->view()->size(), QSize(1280, 800));

    // Comparing JSON texts covers both fields and their order. ordered_json keeps the order of
    // insertion, and its dump() leaves non-ASCII characters as they are, just as JSON.stringify
    // does.
    const QVariant record = run_js(window->page(), "JSON.stringify(window.__vornNewsData__)");
    EXPECT_EQ(record.toString().toStdString(),
              nlohmann::ordered_json({{"title", notice.title}, {"content", notice.content}}).dump());
    EXPECT_EQ(run_js(window->page(), "Object.keys(window.__vornNewsData__).join()").toString(), "title,content");

    // Two loads less than two seconds apart give two injections; a 404 page is a page too.
    window->view()->setUrl(QUrl(QString::fromStdString(site->portal_url() + "/gry/vornhald/")));
    // Without the pause the second navigation could cancel the first before its load event, and
    // there would be one injection fewer.
    QTest::qWait(500);
    window->view()->setUrl(QUrl(QString::fromStdString(site->portal_url() + "/no/such/page")));
    // Three in total: one from opening the window and one for each of the two loads above.
    ASSERT_TRUE(wait_for_injections(output, 3)) << output.text();
    EXPECT_EQ(occurrences(output.text(), "[VORN] EVENT: window.events.loaded"), 3);
    EXPECT_NE(output.text().find("[VORN] URL: " + site->portal_url() + "/no/such/page\n"), std::string::npos);
    // Globals go away with their document, so finding the record on the last page shows that it
    // was delivered again.
    EXPECT_EQ(run_js(window->page(), "typeof window.__vornNewsData__").toString(), "object");
}

// Injections waiting for the record: each runs once with it, and a page reloading itself meanwhile
// keeps at most MAX_WAITING of them.
TEST(NoticeRecordTest, WaitingInjectionsRunOnceWithTheRecordAndAreBounded) {
    NoticeRecord record;
    int ran = 0;
    std::string seen;
    for (std::size_t i = 0; i < NoticeRecord::MAX_WAITING + 5; ++i) {
        record.when_complete([&](const std::optional<Notice>& notice) {
            ++ran;
            seen = notice ? notice->content : "none";
        });
    }
    EXPECT_EQ(ran, 0);
    record.complete_with(Notice{"Game Update", "Servers restart at noon."});
    EXPECT_EQ(ran, static_cast<int>(NoticeRecord::MAX_WAITING));
    EXPECT_EQ(seen, "Servers restart at noon.");
    record.complete_with(std::nullopt); // once only
    record.when_complete([&](const std::optional<Notice>& notice) { seen = notice ? notice->title : "none"; });
    EXPECT_EQ(seen, "Game Update");
    EXPECT_EQ(ran, static_cast<int>(NoticeRecord::MAX_WAITING));
}

// A page that loads, hidden, before the notice is known: its injection waits for the record and
// comes once, with it: at once when the record comes more than two seconds after the load, two
// seconds after the load when it comes sooner. Its dialog is not shown while the window is hidden.
TEST_F(PortalWindowTest, APageThatLoadedBeforeTheNoticeGetsItOnce) {
    const Notice notice{"Game Update", "Servers restart at noon."};
    site->configure({{"home_extra", "<script>alert('Welcome back');</script>"}});
    // A dialog that shows is noted and closed, so that the test goes on to fail instead of waiting.
    bool dialog_shown = false;
    QTimer dialogs;
    QObject::connect(&dialogs, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) {
                dialog_shown = true;
                box->reject();
            }
        }
    });
    dialogs.start(50);
    for (const bool late : {true, false}) {
        SCOPED_TRACE(late ? "the record after the two seconds" : "the record within them");
        CapturedOutput output;
        auto window = std::make_unique<PortalWindow>(testing::test_window_settings(*site, "/", desktop->root(), {}));
        window->load();
        ASSERT_TRUE(wait_for_load_block(output)) << output.text();
        EXPECT_FALSE(window->view()->isVisible());
        QTest::qWait(300);
        EXPECT_FALSE(dialog_shown);
        if (late) {
            QTest::qWait(2500);
            EXPECT_EQ(output.text().find("[VORN] Injecting JavaScript..."), std::string::npos) << output.text();
            EXPECT_EQ(run_js(window->page(), "typeof window.__vornNewsData__").toString(), "undefined");
            window->hand_notice_to_pages(notice);
            EXPECT_EQ(occurrences(output.text(), "[VORN] JavaScript sent."), 1) << output.text();
        } else {
            window->hand_notice_to_pages(notice);
            EXPECT_EQ(output.text().find("[VORN] Injecting JavaScript..."), std::string::npos) << output.text();
            ASSERT_TRUE(wait_for_injections(output, 1)) << output.text();
        }
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return run_js(window->page(), "typeof window.__vornNewsData__").toString() == "object"; }, 10000));
        EXPECT_EQ(run_js(window->page(), "JSON.stringify(window.__vornNewsData__)").toString().toStdString(),
                  nlohmann::ordered_json({{"title", notice.title}, {"content", notice.content}}).dump());
        window->open();
        QTest::qWait(2500);
        EXPECT_EQ(occurrences(output.text(), "[VORN] Injecting JavaScript..."), 1) << output.text();
        EXPECT_EQ(occurrences(output.text(), "[VORN] EVENT: window.events.loaded"), 1) << output.text();
    }
}

TEST_F(PortalWindowTest, WithoutANoticeTheGlobalStaysUndefined) {
    CapturedOutput output;
    auto window = open(std::nullopt);
    ASSERT_TRUE(wait_for_injections(output, 1)) << output.text();
    // The page script can tell "no notice" by typeof, without an error for an unknown name.
    EXPECT_EQ(run_js(window->page(), "typeof window.__vornNewsData__").toString(), "undefined");
}

// In the engine itself: the page script keeps its world's own built-ins when the page has replaced
// its own before the injection, and what it remembers of a closed notice stays in that world, for
// this document only.
TEST_F(PortalWindowTest, PageScriptKeepsToItsOwnWorld) {
    const Notice notice{"Game Update", "Servers restart at noon."};
    CapturedOutput output;
    auto window = open(notice);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return occurrences(output.text(), "[VORN] EVENT: window.events.loaded") == 1; }, 10000));
    const auto page_world = [&](const QString& code) {
        return run_js(window->page(), code, QWebEngineScript::MainWorld);
    };
    const auto count = [&](const char* selector) {
        return page_world(QString("document.querySelectorAll('%1').length").arg(selector)).toInt();
    };
    page_world("const broken = () => { throw new Error('replaced by the page'); };"
               "Element.prototype.append = Node.prototype.appendChild = Node.prototype.replaceChildren = broken;"
               "Element.prototype.remove = EventTarget.prototype.addEventListener = broken;"
               "window.setTimeout = window.fetch = Object.assign = broken; 0");
    ASSERT_TRUE(wait_for_injections(output, 1)) << output.text();
    ASSERT_TRUE(QTest::qWaitFor([&] { return count(".vornWindow.visible") == 1; }, 5000));
    EXPECT_EQ(count("head > style#vorn-style-all"), 1);
    EXPECT_EQ(count("#vorn-flash-launcher > #vorn-flash-launcher-button > #vorn-flash-launcher-icon"), 1);
    EXPECT_EQ(page_world("getComputedStyle(document.getElementById('vorn-flash-launcher')).position").toString(),
              "fixed");

    page_world("HTMLElement.prototype.click.call(document.querySelector('.vornOK')); 0");
    EXPECT_EQ(count("#vorn-alert-overlay"), 0);
    // a load event that brought no new document
    inject_script(window->view(), {.portal_origins = {site->portal_url()}, .update_site = site->update_url()}, notice);
    ASSERT_TRUE(wait_for_injections(output, 2)) << output.text();
    QTest::qWait(300);
    EXPECT_EQ(count("#vorn-alert-overlay"), 0);
    EXPECT_EQ(count("#vorn-flash-launcher"), 1);
    EXPECT_EQ(page_world("Object.getOwnPropertySymbols(document).length").toInt(), 0);

    window->view()->reload();
    ASSERT_TRUE(wait_for_injections(output, 3)) << output.text();
    EXPECT_TRUE(QTest::qWaitFor([&] { return count(".vornWindow.visible") == 1; }, 5000));
}

// Navigations that the window refuses still end in load events, but bring no new document: the
// page script does not run again, so a launch in progress goes on. A reload is a new document.
TEST_F(PortalWindowTest, RefusedNavigationsDoNotRunThePageScriptAgain) {
    CapturedOutput output;
    auto window = open(std::nullopt);
    ASSERT_TRUE(wait_for_injections(output, 1)) << output.text();
    const auto page_world = [&](const QString& code) {
        return run_js(window->page(), code, QWebEngineScript::MainWorld);
    };
    // The navigations are started one after the other by script, without a click, and the page
    // under them stays in place.
    for (const char* address : {"mailto:ad@evil.example", "vorn:AD&baseUri=x", "steam://run/1", "mailto:again@x"}) {
        page_world(QString("location.href = '%1'; 0").arg(address));
    }
    // A refusal is reported in one of two wordings, so both are counted together until the four
    // addresses are accounted for. Reloading earlier could mix their load events with the
    // reload's.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return occurrences(output.text(), "[VORN] Refused") + occurrences(output.text(), "did not ask") >= 4; },
        10000))
        << output.text();
    window->view()->reload();
    ASSERT_TRUE(wait_for_injections(output, 2)) << output.text();
    // The first load and the reload make 2. If each refused address counted as a load, there would
    // be 6.
    EXPECT_EQ(occurrences(output.text(), "[VORN] EVENT: window.events.loaded"), 2) << output.text();
    EXPECT_EQ(occurrences(output.text(), "[VORN] Injecting JavaScript..."), 2) << output.text();
}

// A visitor's script block that the portal's content policy keeps from running names a play-now
// address ahead of the portal's own: the launch uses the portal's.
TEST_F(PortalWindowTest, PlayNowAddressComesFromScriptsThatRan) {
    desktop->register_handlers({"vorn"});
    // The answers are configured before the window opens because the first page already has to
    // carry them. The policy admits only scripts with the nonce "standin": the visitor's block is
    // in the document, and comes first, but the engine does not run it.
    site->configure(
        {{"auto_login", true},
         {"portal_pattern", "none"},
         {"home_csp", "script-src 'nonce-standin'"},
         {"home_extra", "<div class=\"post\"><script>var playNowforwardUrl = \"/visitor/start\";</script></div>"
                        "<script nonce=\"standin\">var playNowforwardUrl = \"/play/start\";</script>"}});
    CapturedOutput output;
    auto window = open(std::nullopt);
    // The order is login, then the injected button, then the bridge. A click before all three are
    // there would have no session, no button or nothing to call.
    ASSERT_TRUE(QTest::qWaitFor([&] { return site->count("/__beacon/logged-in") > 0; }, 10000)) << output.text();
    ASSERT_TRUE(wait_for_injections(output, 1)) << output.text();
    ASSERT_TRUE(wait_for_bridge(*window));
    run_js(window->page(), "document.getElementById('vorn-flash-launcher-button').click(); 0",
           QWebEngineScript::MainWorld);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !desktop->received().empty(); }, 10000)) << output.text();
    // The token keeps its "&" and its blank, so the address is handed over as it is and not
    // percent-encoded.
    EXPECT_EQ(desktop->received(), "vorn://t0k&en 42&baseUri=" + site->portal_url() + "\n");
    // Nothing under the visitor's path was requested, so the script did not even try that address
    // first.
    EXPECT_EQ(site->count("/visitor/"), 0) << site->log().dump(1);
}

TEST_F(PortalWindowTest, BridgeLivesOnlyInThePageScriptsWorld) {
    auto window = open(Notice{"Game Update", "x"});
    ASSERT_TRUE(wait_for_bridge(*window));
    // Exact names in exact order: adding an operation to the bridge has to be reflected here.
    EXPECT_EQ(run_js(window->page(), "Object.keys(vornHost).join()").toString(), "launch_client,close_window");
    // On a frozen object no operation can be replaced or added by a later script in that world.
    EXPECT_EQ(run_js(window->page(), "Object.isFrozen(vornHost)").toBool(), true);
    // Capturing starts only after the bridge was found, so the injection line must still be to
    // come. This relies on the bridge being ready before the page script is sent.
    CapturedOutput output;
    ASSERT_TRUE(wait_for_injections(output, 1));
    // typeof gives "undefined" for a name that does not exist, where naming it plainly would
    // throw.
    for (auto probe : {"typeof qt", "typeof vornHost", "typeof QWebChannel", "typeof window.__vornNewsData__"}) {
        EXPECT_EQ(run_js(window->page(), probe, QWebEngineScript::MainWorld).toString(), "undefined") << probe;
    }
}

// One way for a launch to go, with what the page is told and what the desktop program gets.
struct LaunchCase {
    std::string name;
    std::string token;
    std::string base_uri;
    // The handler values and no_handler go through the real xdg-open and differ in what is
    // registered; the two opener values replace the opener, so the desktop is not asked at all.
    enum { handler_ok, handler_fails, no_handler, opener_throws, opener_quotes_token } desktop;
    // A prefix, because some answers end in text of the system, such as the wording of an error
    // code.
    std::string answer_prefix; // the JSON answer starts with this
    std::string handed_over;   // what the handler received
};

// GoogleTest finds this by argument-dependent lookup, so it has to be in the namespace of the
// type. Without it a failing row would be printed as raw bytes.
void PrintTo(const LaunchCase& row, std::ostream* out) {
    *out << row.name;
}

class LaunchThroughDesktop : public PortalWindowTest, public ::testing::WithParamInterface<LaunchCase> {};

// Checks a launch from three sides: the answer to the page, the exact text that the handler
// received and the console, on which the token must not appear.
TEST_P(LaunchThroughDesktop, HandsTheExactAddressOver) {
    const LaunchCase& row = GetParam();
    if (row.desktop == LaunchCase::no_handler || row.desktop == LaunchCase::opener_quotes_token) {
        desktop->unregister_handlers();
    } else {
        // The handler itself exits with 3, but xdg-open reports a failed action with its own
        // status 4, and that is the number in the expected answer.
        desktop->register_handlers({"vorn"}, row.desktop == LaunchCase::handler_fails ? 3 : 0);
    }
    DesktopOpener opener;
    if (row.desktop == LaunchCase::opener_throws) {
        // As when no thread can be started for the opener; its message may quote the address.
        opener = [](const std::string& address) -> std::expected<void, std::string> {
            // An opener normally reports failure by its return value. The exception has to be
            // turned into an answer as well, with the token taken out of its message.
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "cannot start a thread for " + address);
        };
    }
    if (row.desktop == LaunchCase::opener_quotes_token) {
        // A message with the token alone in it, not the whole address.
        opener = [token = row.token](const std::string&) -> std::expected<void, std::string> {
            // Hiding only the complete address would miss this message, since the token stands in
            // it by itself.
            return std::unexpected("the game client refused the launch token " + token + ".");
        };
    }
    // An empty opener is passed on for the other rows and selects the real one. The load block is
    // over by the time this returns, which lets the log below be checked from its start.
    auto window = open_and_wait_for_load(opener);
    ASSERT_TRUE(wait_for_bridge(*window));
    CapturedOutput output;
    // JSON string literals are valid JavaScript, so quoting this way carries blanks, "&" and the
    // tab in the first row's token into the call unchanged.
    const std::string call =
        "vornHost.launch_client(" + nlohmann::json(row.token).dump() + ", " + nlohmann::json(row.base_uri).dump() + ")";
    const std::string answer = call_bridge(*window, QString::fromStdString(call));
    EXPECT_TRUE(answer.starts_with(row.answer_prefix)) << answer;
    // Gives a hand-over that should not happen the time to arrive; several rows expect that
    // nothing was received.
    QTest::qWait(300);
    EXPECT_EQ(desktop->received(), row.handed_over);

    const std::string log = output.text();
    EXPECT_TRUE(log.starts_with("\n========================================\n[VORN] STARTING VIA PROTOCOL vorn://\n"
                                "========================================\n"))
        << log;
    // Searching for an empty string succeeds at position 0, so these checks would fail for the row
    // without a token.
    if (!row.token.empty()) {
        EXPECT_EQ(log.find(row.token), std::string::npos) << "token on the console: " << log;
        EXPECT_EQ(answer.find(row.token), std::string::npos) << "token in the answer: " << answer;
        EXPECT_NE(log.find("[VORN] Token: <hidden>\n"), std::string::npos) << log;
    }
}

// An empty base address is replaced by DEFAULT_BASE, while an empty token ends the launch before
// anything is opened. The handler's record has one line per address, hence the closing "\n". The
// row names become part of the test names, which must consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, LaunchThroughDesktop,
    ::testing::Values(
        LaunchCase{"TokenWithAmpersandAndBlanks", "t0k&en 42\tend", "http://127.0.0.1:1234", LaunchCase::handler_ok,
                   R"({"message":"Protocol vorn:// called.","success":true})",
                   "vorn://t0k&en 42\tend&baseUri=http://127.0.0.1:1234\n"},
        LaunchCase{"NoBaseUriUsesTheDefault", "abc123", "", LaunchCase::handler_ok, R"({"message")",
                   "vorn://abc123&baseUri=" + DEFAULT_BASE + "\n"},
        LaunchCase{"EmptyTokenHandsNothingOver", "", "http://x", LaunchCase::handler_ok,
                   R"({"error":"No token.","success":false})", ""},
        LaunchCase{
            "FailingHandler", "secret-token-1", "http://x", LaunchCase::handler_fails,
            R"({"error":"The program registered for vorn:// addresses failed to start (xdg-open exit status 4).")",
            "vorn://secret-token-1&baseUri=http://x\n"},
        LaunchCase{"NoHandlerRegistered", "secret-token-2", "http://x", LaunchCase::no_handler,
                   R"({"error":"No program is registered for vorn:// addresses.)", ""},
        LaunchCase{"OpenerThrows", "secret-token-3", "http://x", LaunchCase::opener_throws,
                   R"({"error":"cannot start a thread for vorn://<hidden>&baseUri=http://x: Resource )", ""},
        LaunchCase{"OpenerQuotesTheTokenAlone", "secret-token-4", "http://x", LaunchCase::opener_quotes_token,
                   R"({"error":"the game client refused the launch token <hidden>.","success":false})", ""}),
    [](const auto& info) { return info.param.name; });

// Two halves: closing from the page ends the application's loop with status 0, and closing after
// the window is gone has no effect.
TEST_F(PortalWindowTest, CloseWindowEndsTheRunLoopNormally) {
    auto window = open(std::nullopt);
    ASSERT_TRUE(wait_for_bridge(*window));
    // From inside the run loop, as in the program.
    QTimer::singleShot(0, qApp, [&] {
        // runJavaScript is called directly because it returns at once; an answer may not come any
        // more when the window closes.
        window->page()->runJavaScript("vornHost.close_window(); 0", QWebEngineScript::ApplicationWorld);
    });
    // The status 7 differs from the expected 0, so a loop that does not end by itself fails the
    // check instead of hanging the run.
    QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(7); }); // a safety net only
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(window->view()->isVisible());

    // With the window gone, close_window still answers true and does nothing.
    auto gone = std::make_unique<QWidget>();
    // The widget is destroyed while the Api still exists. From here on its methods must notice
    // that and not follow a dangling pointer; the two calls also show that repeating is allowed.
    Api api(gone.get(), DEFAULT_BASE, {});
    gone.reset();
    EXPECT_TRUE(api.close_window());
    EXPECT_TRUE(api.close_window());
    QCoreApplication::processEvents(); // the queued close, had one been queued, runs here
}

// --- keys and context menu -----------------------------------------------------------------

// GET requests for exactly `path` (count() takes a prefix, and beacons share them).
int gets_of(StandIn& site, const std::string& path) {
    int count = 0;
    for (const auto& request : site.log()) {
        count += request["method"] == "GET" && request["path"] == path ? 1 : 0;
    }
    return count;
}

// One shortcut and what it should do to the page.
struct KeyCase {
    std::string name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    enum { back, forward, reload, zoom } effect;
    double zoom_after = 1.0; // for zoom rows, from a zoom of 1.1
};

void PrintTo(const KeyCase& row, std::ostream* out) {
    *out << row.name;
}

class WindowKeys : public PortalWindowTest, public ::testing::WithParamInterface<KeyCase> {};

// Builds a history of home, then the deeper page, presses one key and waits for the effect that
// belongs to the row.
TEST_P(WindowKeys, ActOnThePage) {
    const KeyCase& row = GetParam();
    const std::string home = site->portal_url() + "/";
    const std::string deep = site->portal_url() + "/gry/vornhald/";
    auto window = open(std::nullopt);
    QWebEngineView* view = window->view();
    ASSERT_TRUE(wait_for_page(view->page(), home));
    view->setUrl(QUrl(QString::fromStdString(deep)));
    ASSERT_TRUE(wait_for_page(view->page(), deep));
    // Going forward needs an entry ahead in the history, so this row first steps back to the home
    // page.
    if (row.effect == KeyCase::forward) {
        view->back();
        ASSERT_TRUE(wait_for_page(view->page(), home));
    }
    // A start value off 1.0 makes every zoom row change something; from 1.0, Ctrl+0 would pass
    // without doing anything.
    view->setZoomFactor(1.1);
    // The view passes its focus on to an inner widget of the engine. Keyboard input arrives there,
    // so the test's key has to be sent to that widget too.
    QWidget* target = view->focusProxy();
    ASSERT_NE(target, nullptr);
    target->setFocus();
    // Read before the key is pressed, so that one more request can be recognized as the reload.
    const int deep_loads = gets_of(*site, "/gry/vornhald/");

    QTest::keyClick(target, row.key, row.modifiers);
    switch (row.effect) {
    case KeyCase::back:
        EXPECT_TRUE(wait_for_page(view->page(), home)) << view->url().toString().toStdString();
        break;
    case KeyCase::forward:
        EXPECT_TRUE(wait_for_page(view->page(), deep)) << view->url().toString().toStdString();
        break;
    case KeyCase::reload:
        // A reload keeps the address, so only the server's log can show that it happened.
        EXPECT_TRUE(QTest::qWaitFor([&] { return gets_of(*site, "/gry/vornhald/") > deep_loads; }, 10000));
        EXPECT_EQ(view->url().toString().toStdString(), deep);
        break;
    case KeyCase::zoom:
        // Zoom factors are floating-point values and take effect a little later, hence the
        // tolerance and the wait.
        EXPECT_TRUE(QTest::qWaitFor([&] { return std::abs(view->zoomFactor() - row.zoom_after) < 0.001; }, 2000))
            << view->zoomFactor();
        break;
    }
}

// From 1.1, plus goes to the next step, 1.25, and minus to 1.0. Ctrl+0 ends at 1.0 as well, but by
// resetting. Plus and equal are both listed because on many keyboards "+" is the shifted "=" key.
INSTANTIATE_TEST_SUITE_P(Rows, WindowKeys,
                         ::testing::Values(KeyCase{"F5", Qt::Key_F5, Qt::NoModifier, KeyCase::reload},
                                           KeyCase{"CtrlR", Qt::Key_R, Qt::ControlModifier, KeyCase::reload},
                                           KeyCase{"AltLeft", Qt::Key_Left, Qt::AltModifier, KeyCase::back},
                                           KeyCase{"AltRight", Qt::Key_Right, Qt::AltModifier, KeyCase::forward},
                                           KeyCase{"CtrlPlus", Qt::Key_Plus, Qt::ControlModifier, KeyCase::zoom, 1.25},
                                           KeyCase{"CtrlEqual", Qt::Key_Equal, Qt::ControlModifier, KeyCase::zoom,
                                                   1.25},
                                           KeyCase{"CtrlMinus", Qt::Key_Minus, Qt::ControlModifier, KeyCase::zoom, 1.0},
                                           KeyCase{"Ctrl0", Qt::Key_0, Qt::ControlModifier, KeyCase::zoom, 1.0}),
                         [](const auto& info) { return info.param.name; });

// Opens the context menu by a real right click on elements of a prepared home page and looks at,
// or triggers, its entries.
class ContextMenu : public PortalWindowTest {
protected:
    inline static const std::string EXTRA =
        R"(<p><a id="mail" href="mailto:someone@example.com">mail</a>
<a id="script" href="javascript:void 0">script</a> <a id="far" href="https://www.example.com/a?b=c d">far</a>
<a id="vorn" href="vorn://t0k">vorn</a> <a id="long" href="https://www.example.com/?q=)" +
        std::string(9000, 'x') + R"(">long</a></p><p><input id="field" value=""></p><p id="plain">Plain text</p>)";

    // Right-clicks the middle of the element and returns the menu that opens.
    QMenu* menu_at(PortalWindow& window, const QString& id) {
        // The centre is computed in the page's own pixels and used as a widget position, which
        // works because the zoom factor is 1 and the page is not scrolled. The element must lie in
        // the visible part of the page.
        const QVariantList box =
            run_js(window.page(),
                   "(function () { var r = document.getElementById('" + id +
                       "').getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()",
                   QWebEngineScript::MainWorld)
                .toList();
        EXPECT_EQ(box.size(), 2) << id.toStdString();
        // EXPECT does not stop the function, so this keeps the indexing below from reading past an
        // empty list. Callers check for null.
        if (box.size() != 2) {
            return nullptr;
        }
        const QPoint at(qRound(box[0].toDouble()), qRound(box[1].toDouble()));
        QWidget* target = window.view()->focusProxy();
        QTest::mouseClick(target, Qt::RightButton, {}, at);
        QMenu* menu = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                // The menu is built after the engine has reported the click, so it is searched for
                // among the view's children until it is visible.
                menu = window.view()->findChild<QMenu*>();
                return menu != nullptr && menu->isVisible();
            },
            5000))
            << "no menu on " << id.toStdString();
        return menu;
    }

    // Separators are left out, so the expected lists hold only texts, in the order in which they
    // are shown.
    static QStringList entries(QMenu* menu) {
        QStringList texts;
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator()) {
                texts << action->text();
            }
        }
        return texts;
    }

    // Gives null when no entry has the text.
    static QAction* entry(QMenu* menu, const QString& text) {
        for (QAction* action : menu->actions()) {
            if (action->text() == text) {
                return action;
            }
        }
        return nullptr;
    }

    // The menu deletes itself after closing, and the guarded pointer turns null at that moment.
    // Waiting for this matters: a menu still alive could be found by the next menu_at() in place
    // of the new one.
    static void close(QMenu* menu) {
        QPointer<QMenu> gone(menu);
        menu->close();
        EXPECT_TRUE(QTest::qWaitFor([&] { return gone.isNull(); }, 2000));
    }

    std::unique_ptr<PortalWindow> open_page() {
        // The page has to be configured before the window asks for it.
        site->configure({{"home_extra", EXTRA}});
        auto window = open(std::nullopt);
        EXPECT_TRUE(wait_for_page(window->page(), site->portal_url() + "/"));
        return window;
    }
};

TEST_F(ContextMenu, HoldsOnlyEntriesThatWorkAndALinkEntryForWebLinks) {
    const QStringList common{"Back", "Forward", "Reload", "Copy", "Paste", "Select all"};
    // "field" last: a click in it leaves it focused, and pasting possible after it.
    const struct {
        const char* id;
        bool link_entry;
    } rows[] = {{"deep-link", true}, {"far", true},   {"plain", false}, {"mail", false},
                {"script", false},   {"vorn", false}, {"long", false},  {"field", false}};
    // One window serves all rows, so the state left by one click, such as the focus, carries over
    // to the next.
    auto window = open_page();
    for (const auto& row : rows) {
        QMenu* menu = menu_at(*window, row.id);
        ASSERT_NE(menu, nullptr);
        QStringList expected = common;
        if (row.link_entry) {
            // Appended after the common entries, and the list comparison checks the order, so the
            // link entries must come last in the menu.
            expected << "Open link in browser"
                     << "Copy link address";
        }
        EXPECT_EQ(entries(menu), expected) << row.id;
        // The window has loaded a single page, so there is nothing to go back to.
        EXPECT_FALSE(entry(menu, "Back")->isEnabled()) << "no history yet";
        EXPECT_TRUE(entry(menu, "Reload")->isEnabled());
        // Pasting depends on an editable element under the click and not on the row's link.
        EXPECT_EQ(entry(menu, "Paste")->isEnabled(), std::string(row.id) == "field") << row.id;
        close(menu);
    }
}

TEST_F(ContextMenu, EntriesActOnThePage) {
    auto window = open_page();
    QWebEnginePage* page = window->page();
    // Emptied first, so that the text found later can only come from the Copy entry.
    QGuiApplication::clipboard()->clear();

    QMenu* menu = menu_at(*window, "plain");
    ASSERT_NE(menu, nullptr);
    entry(menu, "Select all")->trigger();
    close(menu);
    // The engine selects asynchronously. Opening the next menu before the selection exists would
    // find Copy disabled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->hasSelection(); }, 5000));
    menu = menu_at(*window, "plain");
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(entry(menu, "Copy")->isEnabled());
    entry(menu, "Copy")->trigger();
    close(menu);
    ASSERT_TRUE(QTest::qWaitFor([] { return QGuiApplication::clipboard()->text().contains("Plain text"); }, 5000));

    // Replaces the copied page text, so the field's value shows which clipboard content was
    // pasted.
    QGuiApplication::clipboard()->setText("pasted");
    // Pasting goes to the element that has the focus.
    run_js(page, "document.getElementById('field').focus(); 0", QWebEngineScript::MainWorld);
    menu = menu_at(*window, "field");
    ASSERT_NE(menu, nullptr);
    entry(menu, "Paste")->trigger();
    close(menu);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return run_js(page, "document.getElementById('field').value", QWebEngineScript::MainWorld).toString() ==
                   "pasted";
        },
        5000));

    // Counts loads of the home page alone; the reload is recognized by one more.
    const int home_loads = gets_of(*site, "/");
    menu = menu_at(*window, "plain");
    ASSERT_NE(menu, nullptr);
    entry(menu, "Reload")->trigger();
    close(menu);
    EXPECT_TRUE(QTest::qWaitFor([&] { return gets_of(*site, "/") > home_loads; }, 10000));
}

TEST_F(ContextMenu, OpenLinkInBrowserHandsTheWebAddressToTheDesktop) {
    // The link is an https address, so a handler for vorn alone would not receive it.
    desktop->register_handlers({"vorn", "http", "https"});
    auto window = open_page();
    QMenu* menu = menu_at(*window, "far");
    ASSERT_NE(menu, nullptr);
    entry(menu, "Open link in browser")->trigger();
    close(menu);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !desktop->received().empty(); }, 5000));
    // The link was written with a blank, "c d". The address leaves in its encoded form, "c%20d".
    EXPECT_EQ(desktop->received(), "https://www.example.com/a?b=c%20d\n");
    EXPECT_EQ(window->view()->url().toString().toStdString(), site->portal_url() + "/") << "it stays on the page";
    desktop->unregister_handlers();

    // Cleared so that an address left over from elsewhere cannot pass for the copied one. The copy
    // must have the same encoded form as the address handed to the desktop.
    QGuiApplication::clipboard()->clear();
    menu = menu_at(*window, "far");
    ASSERT_NE(menu, nullptr);
    entry(menu, "Copy link address")->trigger();
    close(menu);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "https://www.example.com/a?b=c%20d");
}

TEST_F(PortalWindowTest, WindowHasTheLaunchersIcon) {
    auto window = open(std::nullopt);
    const QIcon icon = window->view()->windowIcon();
    ASSERT_FALSE(icon.isNull());
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        // availableSizes() tells which images the icon really holds.
        EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size))) << size;
        // QIcon may return a smaller pixmap than asked for but not an enlarged one, so equal sizes
        // mean that the image was not missing.
        EXPECT_EQ(icon.pixmap(size).size(), QSize(size, size)) << size;
    }
}

// Kills the page's renderer, if it has one now: with none its PID reads 0, and kill(0) would end
// this whole process group.
void kill_renderer(const QWebEnginePage& page) {
    if (const auto pid = static_cast<pid_t>(page.renderProcessPid()); pid > 0) {
        kill(pid, SIGKILL);
    }
}

TEST_F(PortalWindowTest, ReloadsWhenTheRendererDies) {
    CapturedOutput output;
    auto window = open(std::nullopt);
    ASSERT_TRUE(wait_for_injections(output, 1));
    ASSERT_GT(window->page()->renderProcessPid(), 0);
    kill_renderer(*window->page());
    ASSERT_TRUE(wait_for_injections(output, 2)) << output.text();
    EXPECT_NE(output.text().find("[VORN] The page stopped unexpectedly; reloading it.\n"), std::string::npos);
}

int gets_of(StandIn& site, const std::string& path);

// Crashes more than a minute apart on the page's clock are each reloaded: old ones are forgotten.
TEST_F(PortalWindowTest, CrashesFarApartAreEachReloaded) {
    CapturedOutput output;
    auto window = open(std::nullopt);
    auto* page = dynamic_cast<PortalPage*>(window->page());
    ASSERT_NE(page, nullptr);
    auto now = std::chrono::steady_clock::now();
    page->crash_recovery()->set_clock([&] { return now; });
    for (int crash = 1; crash <= 3; ++crash) {
        SCOPED_TRACE(crash);
        ASSERT_TRUE(wait_for_injections(output, crash)) << output.text();
        now += std::chrono::seconds(61);
        kill_renderer(*window->page());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return occurrences(output.text(), "[VORN] The page stopped unexpectedly") == crash; }, 10000));
    }
    EXPECT_EQ(occurrences(output.text(), "[VORN] The page stopped unexpectedly; reloading it.\n"), 3) << output.text();
    EXPECT_TRUE(wait_for_injections(output, 4)) << output.text();
    EXPECT_EQ(window->page()->url().scheme(), "http");
}

// Wherever the window goes, only a portal page that is current when the call arrives may start
// the game; the bridge is there on other sites too, but hands nothing over.
TEST_F(PortalWindowTest, LaunchClientAnswersOnlyOnPortalPages) {
    desktop->register_handlers({"vorn"});
    auto window = open_and_wait_for_load();
    const std::string portal = site->portal_url(), foreign = site->foreign_url();
    // A way to move the window and whether a launch from the place it lands on may succeed.
    struct Row {
        std::string name;
        QString go;            // main-world script that moves the window
        std::string landed_on; // where it must end up
        bool handed_over;
    };
    // The rows are a journey, each starting where the one before ended, so their order matters:
    // "/to-foreign", for example, is relative and needs a portal page under it.
    const std::vector<Row> rows = {
        {"portal home", "0", portal + "/", true},
        {"foreign site by a link",
         "var a = document.createElement('a'); a.href = '" + QString::fromStdString(foreign) +
             "/'; document.body.appendChild(a); a.click(); 0",
         foreign + "/", false},
        {"back on the portal", "location.href = '" + QString::fromStdString(portal) + "/gry/vornhald/'; 0",
         portal + "/gry/vornhald/", true},
        {"foreign site by a redirect", "location.href = '/to-foreign'; 0", foreign + "/", false},
        {"portal again by window.location", "window.location = '" + QString::fromStdString(portal) + "/'; 0",
         portal + "/", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        desktop->forget_received();
        {
            CapturedOutput moving; // the new document's console block comes before the call's
            run_js(window->page(), row.go, QWebEngineScript::MainWorld);
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return window->page()->url().toString().toStdString() == row.landed_on; }, 10000))
                << window->page()->url().toString().toStdString();
            // The first row's script, "0", goes nowhere, so no load block can be expected from it.
            ASSERT_TRUE(row.go == "0" || wait_for_load_block(moving)) << moving.text();
        }
        // The bridge object belongs to a document, so after each move it has to be waited for
        // again.
        ASSERT_TRUE(wait_for_bridge(*window));
        CapturedOutput output;
        // The base address given here is foreign in every row, which shows that the page making
        // the call decides and not the address in it.
        const std::string answer = call_bridge(*window, "vornHost.launch_client('tok-1', 'https://evil.example')");
        // Time for a hand-over that should not happen to reach the handler.
        QTest::qWait(300);
        if (row.handed_over) {
            EXPECT_EQ(answer, R"({"message":"Protocol vorn:// called.","success":true})");
            EXPECT_EQ(desktop->received(), "vorn://tok-1&baseUri=https://evil.example\n");
            // After a hand-over the host closes the window itself; open it again for the next row.
            EXPECT_TRUE(QTest::qWaitFor([&] { return !window->view()->isVisible(); }, 10000));
            window->view()->show();
            // A page hidden and shown again drops the next script navigation: load it anew.
            window->view()->setUrl(QUrl(QString::fromStdString(row.landed_on)));
            ASSERT_TRUE(wait_for_page(window->page(), row.landed_on));
        } else {
            EXPECT_EQ(answer, R"({"error":"This page is not part of the game portal.","success":false})");
            EXPECT_EQ(desktop->received(), "");
            // Compared as a whole: a refused call stops after the heading and one error line, and
            // nothing about its token is printed.
            EXPECT_EQ(output.text(),
                      "\n========================================\n[VORN] STARTING VIA PROTOCOL vorn://\n"
                      "========================================\n"
                      "[VORN] ERROR: This page is not part of the game portal.\n");
        }
    }
}

TEST_F(PortalWindowTest, PermissionRequestsAreRefusedAtOnce) {
    CapturedOutput output;
    auto window = open(std::nullopt);
    ASSERT_TRUE(wait_for_injections(output, 1));
    // Both answers come through callbacks, so they are collected in a global. The location
    // callback tells a refusal from other failures, such as no position being available.
    run_js(window->page(),
           "window.__answers = {};"
           "Notification.requestPermission().then(function (r) { __answers.notifications = r; });"
           "navigator.geolocation.getCurrentPosition(function () { __answers.location = 'granted'; },"
           "  function (e) { __answers.location = e.code === e.PERMISSION_DENIED ? 'denied' : 'error ' + e.code; });"
           "0",
           QWebEngineScript::MainWorld);
    std::string answers;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            answers = run_js(window->page(), "JSON.stringify(__answers)", QWebEngineScript::MainWorld)
                          .toString()
                          .toStdString();
            // The keys of the object stand in the order in which the answers arrived, which is not
            // fixed, so both orders count.
            return answers == R"({"notifications":"denied","location":"denied"})" ||
                   answers == R"({"location":"denied","notifications":"denied"})";
        },
        3000))
        << answers;
    EXPECT_NE(output.text().find("[VORN] Refused a page's request for notifications.\n"), std::string::npos);
    EXPECT_NE(output.text().find("[VORN] Refused a page's request for location.\n"), std::string::npos);
}

// A script dialog is a top-level QDialog, while the portal window itself is not one and is left
// out.
int visible_dialogs() {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        count += widget->isVisible() && qobject_cast<QDialog*>(widget) ? 1 : 0;
    }
    return count;
}

// A page that keeps calling alert, confirm and prompt gets one dialog per document on the portal
// and none elsewhere; closing the window ends the run loop even while a dialog is open.
TEST_F(PortalWindowTest, DialogLoopShowsAtMostOneAndTheWindowStillCloses) {
    // The script starts after 200 ms, when the document has loaded, and then never returns.
    // Suppressed dialogs must return at once, or the loop would stop at them.
    const std::string loop = "<!doctype html><body><script>setTimeout(function () {"
                             " var n = 0; while (true) { alert('a' + n); confirm('c' + n); prompt('p' + n); n++; }"
                             "}, 200);</script></body>";
    site->configure({{"notice_page", loop}, {"foreign_page", loop}});
    struct Row {
        std::string address;
        int dialogs;
    };
    // A new window for each address, since the dialogs already shown are counted by document and
    // closing ends each round.
    for (const Row& row : {Row{site->portal_url() + "/notice.html", 1}, Row{site->foreign_url() + "/page.html", 0}}) {
        SCOPED_TRACE(row.address);
        auto window = open(std::nullopt);
        window->view()->setUrl(QUrl(QString::fromStdString(row.address)));
        int most = 0;
        QTimer watch;
        QElapsedTimer since;
        since.start();
        // An open dialog runs an event loop of its own. The timer fires there too, so it can see
        // the dialog and close the window underneath it.
        QObject::connect(&watch, &QTimer::timeout, [&] {
            // The peak is kept, because two dialogs might be visible for a moment only.
            most = std::max(most, visible_dialogs());
            // About three seconds leave the endless loop time to show more dialogs than it may.
            if (since.elapsed() > 3000) {
                window->view()->close();
            }
        });
        watch.start(50);
        QTimer::singleShot(20000, qApp, [] { QCoreApplication::exit(7); }); // a safety net only
        // The loop ends with 0 when the last window has closed; 7 would mean that the timer had to
        // end it.
        EXPECT_EQ(QApplication::exec(), 0);
        watch.stop();
        EXPECT_EQ(most, row.dialogs);
        EXPECT_EQ(visible_dialogs(), 0);
        EXPECT_FALSE(window->view()->isVisible());
    }
}

// Addresses that the engine stops by itself get the same console line as those the launcher
// refuses, with the scheme only.
TEST_F(PortalWindowTest, EveryRefusedAddressGetsItsLine) {
    auto window = open(std::nullopt);
    ASSERT_TRUE(wait_for_bridge(*window));
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"file:", "file:///etc/secret-path"},
        {"view-source:", "view-source:" + site->portal_url() + "/secret-path"},
        {"chrome:", "chrome://secret-path/"},
        {"devtools:", "devtools://devtools/secret-path"},
        {"filesystem:", "filesystem:" + site->portal_url() + "/temporary/secret-path"},
        {"data:", "data:text/html,secret-path"},
        // The document would be the portal page's, or another window's, with no site in the title.
        {"about:", "about:blank?secret-path"},
        {"about:", "about:version?secret-path"},
        {"about:", "about:srcdoc?secret-path"},
        {"blob:", "BLOB"}, // made by the page
    };
    for (const auto& [scheme, address] : rows) {
        SCOPED_TRACE(scheme);
        CapturedOutput output;
        run_js(window->page(),
               "var address = " + QString::fromStdString(nlohmann::json(address).dump()) +
                   "; if (address === 'BLOB') address = URL.createObjectURL(new Blob(['<p>secret-path</p>'], "
                   "{type: 'text/html'}));"
                   "var a = document.createElement('a'); a.href = address; document.body.appendChild(a); a.click(); 0",
               QWebEngineScript::MainWorld);
        const std::string line = "[VORN] Refused an address with the scheme " + scheme + "\n";
        EXPECT_TRUE(QTest::qWaitFor([&] { return output.text().find(line) != std::string::npos; }, 5000))
            << output.text();
        EXPECT_EQ(output.text().find("secret-path"), std::string::npos) << output.text();
        // A document that the engine commits before it can be refused is undone.
        EXPECT_TRUE(wait_for_page(window->page(), site->portal_url() + "/"));
    }
}

// A page off the portal that leaves for about:blank each time it is back cannot keep the window
// reloading it: after a few rounds the window goes to the portal.
TEST_F(PortalWindowTest, APageThatKeepsLeavingForABlankPageEndsOnThePortal) {
    site->configure({{"foreign_page", "<!doctype html><body><script>"
                                      "navigator.sendBeacon('/__beacon/round'); location = 'about:blank';"
                                      "</script></body>"}});
    auto window = open(std::nullopt);
    ASSERT_TRUE(wait_for_bridge(*window));
    CapturedOutput output;
    window->page()->setUrl(QUrl(QString::fromStdString(site->foreign_url() + "/page.html")));
    const std::string line = "[VORN] Refused an address with the scheme about:\n";
    ASSERT_TRUE(QTest::qWaitFor([&] { return occurrences(output.text(), line) >= 4; }, 30000)) << output.text();
    EXPECT_TRUE(wait_for_page(window->page(), site->portal_url() + "/"));
    // Once on the portal, the rounds have stopped.
    QTest::qWait(3000);
    const int rounds = occurrences(output.text(), line);
    QTest::qWait(3000);
    EXPECT_EQ(occurrences(output.text(), line), rounds) << output.text();
    EXPECT_LE(rounds, 6) << output.text();
}

// The strip names a long host by its end, which names the site; the title does too.
TEST(ForeignPageStripText, CutsALongHostFromTheLeft) {
    QWebEngineView view;
    view.resize(640, 400);
    const PortalOrigins portal(std::vector<std::string>{"https://pl.vornhald.test"});
    ForeignPageStrip strip(&view, portal, QUrl("https://pl.vornhald.test/"));
    const std::string host =
        "www.vornhald.pl.secure-login-" + std::string(40, 'a') + "." + std::string(50, 'b') + ".evil.example";
    strip.show_for(QUrl(QString::fromStdString("https://" + host + "/login")));
    const QString text = strip.findChild<QLabel*>()->text();
    EXPECT_TRUE(text.startsWith(QString::fromUtf8("Not the game portal: \u2026"))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(".evil.example")) << text.toStdString();
    const QString title = view.windowTitle();
    EXPECT_TRUE(title.startsWith(QString::fromUtf8("Vornhald - Launcher \u2014 \u2026"))) << title.toStdString();
    EXPECT_TRUE(title.endsWith(".evil.example")) << title.toStdString();
    EXPECT_LE(title.size(), 90);
    strip.show_for(QUrl("https://pl.vornhald.test/forum"));
    EXPECT_EQ(view.windowTitle(), "Vornhald - Launcher");
}

// The one dialog per document is counted anew for each document the window loads.
TEST_F(PortalWindowTest, EachNewPortalDocumentMayShowItsOwnDialog) {
    // The first alert names the document by its query, the second would be one too many. The
    // beacon goes out after both calls have returned, so it also tells that the second did not
    // block.
    site->configure({{"notice_page", "<!doctype html><body><script>"
                                     "setTimeout(function () { alert(location.search); alert('again');"
                                     " navigator.sendBeacon('/__beacon/dialogs-over'); }, 100);"
                                     "</script></body>"}});
    auto window = open(std::nullopt, "/notice.html?first");
    // Every dialog is answered from a timer, inside the dialog's own event loop.
    QStringList shown;
    QTimer answer;
    // alert() blocks the page until its box is answered, and the box is shown from a nested event
    // loop, so a timer is what can still run and accept it.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                shown.append(box->text());
                box->accept();
            }
        }
    });
    answer.start(50);
    // The first document must be done with both calls before the window moves on, or its second
    // alert might be lost to the navigation.
    ASSERT_TRUE(QTest::qWaitFor([&] { return site->count("/__beacon/dialogs-over") == 1; }, 10000));
    window->view()->setUrl(QUrl(QString::fromStdString(site->portal_url() + "/notice.html?second")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown.size() == 2; }, 10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return site->count("/__beacon/dialogs-over") == 2; }, 10000));
    // "again" is missing for both documents, and "?second" is there: the limit holds within a
    // document and starts afresh with the next one.
    EXPECT_EQ(shown, QStringList({"?first", "?second"}));
}

// A renderer that dies on every load is reloaded twice, then the launcher's own page shows, with
// a Reload button back to the portal; so does every crash after that, the error page's own too,
// and its Reload button, F5 and Ctrl+R all lead back to the portal.
TEST_F(PortalWindowTest, ARendererThatKeepsCrashingGetsTheLocalErrorPage) {
    CapturedOutput output;
    auto window = open(std::nullopt);
    QWebEngineView* view = window->view();
    auto killer = QObject::connect(window->page(), &QWebEnginePage::loadFinished, [&] {
        if (window->page()->url().scheme() == "http") {
            kill_renderer(*window->page());
        }
    });
    const auto reload_link = [&] {
        QString href;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                href = window->page()->url().scheme() != "data"
                           ? QString()
                           : run_js(window->page(), "(document.getElementById('vorn-crash-reload') || {}).href || ''",
                                    QWebEngineScript::MainWorld)
                                 .toString();
                return !href.isEmpty();
            },
            30000))
            << output.text();
        return href.toStdString();
    };
    EXPECT_EQ(reload_link(), site->portal_url() + "/");
    EXPECT_EQ(occurrences(output.text(), "[VORN] The page stopped unexpectedly; reloading it.\n"), 2);
    EXPECT_EQ(occurrences(output.text(), "[VORN] The page stopped unexpectedly again.\n"), 1);
    EXPECT_EQ(occurrences(output.text(), "[VORN] It stopped 3 times within a minute; showing the launcher's error "
                                         "page instead of reloading.\n"),
              1);
    const int requests = static_cast<int>(site->log().size());
    EXPECT_EQ(reload_link(), site->portal_url() + "/");
    EXPECT_EQ(static_cast<int>(site->log().size()), requests) << "the error page loaded something";

    // The error page's own renderer crashing brings it back with its way out.
    kill_renderer(*window->page());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return occurrences(output.text(), "[VORN] URL: (launcher error page)\n") == 2; }, 10000));
    EXPECT_EQ(reload_link(), site->portal_url() + "/");

    struct Way {
        std::string name;
        std::function<void()> take;
    };
    const std::vector<Way> ways = {
        {"F5", [&] { QTest::keyClick(view->focusProxy(), Qt::Key_F5); }},
        {"Ctrl+R", [&] { QTest::keyClick(view->focusProxy(), Qt::Key_R, Qt::ControlModifier); }},
        {"Reload button",
         // No answer to wait for: the portal's renderer is killed as soon as it loads.
         [&] {
             window->page()->runJavaScript("document.getElementById('vorn-crash-reload').click(); 0",
                                           QWebEngineScript::MainWorld);
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        ASSERT_FALSE(reload_link().empty());
        ASSERT_NE(view->focusProxy(), nullptr);
        view->focusProxy()->setFocus();
        const int homes = gets_of(*site, "/");
        way.take();
        // Back on the portal, which the killer crashes again, so the error page comes back.
        EXPECT_TRUE(QTest::qWaitFor([&] { return gets_of(*site, "/") > homes; }, 10000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->page()->url().scheme() == "data"; }, 10000));
    }
    QObject::disconnect(killer);
    EXPECT_EQ(output.text().find("URL: data:"), std::string::npos) << "the error page's address on the console";
    EXPECT_NE(output.text().find("[VORN] URL: (launcher error page)\n"), std::string::npos);
}

TEST(OfflineNotice, KeepsTheTextAndNoMarkup) {
    // Tags go, line breaks stay, and the text of script and style elements goes with them. Text
    // that was escaped stays escaped, so "&lt;img" cannot turn into an element. An unknown entity
    // gets its "&" escaped, paragraphs become one break between them, and a tag that is cut off is
    // dropped.
    const std::vector<std::pair<QString, QString>> rows = {
        {"Nowa <b>wersja</b>!<br>Zażółć", "Nowa wersja!<br>Zażółć"},
        {"<script>alert(1)</script>hi<style>p{}</style>", "hi"},
        {"<a href=\"javascript:alert(1)\" onclick=\"x()\">forum</a>", "forum"},
        {"&lt;img src=x onerror=alert(1)&gt; &amp; &#x263A; &bogus;",
         "&lt;img src=x onerror=alert(1)&gt; &amp; \u263A &amp;bogus;"},
        {"<p>one</p><p>two</p>", "one<br>two"},
        {"cut <b", "cut"},
    };
    for (const auto& [markup, shown] : rows) {
        EXPECT_EQ(notice_as_text(markup).toStdString(), shown.toStdString()) << markup.toStdString();
    }
    // The second argument limits the length: of 5000 characters exactly 100 remain.
    EXPECT_EQ(notice_as_text(QString(5000, u'x'), 100).size(), 100);
}

struct FirstStartCase {
    QRect available;
    WindowPlace place;
};

TEST(WindowPlaceRules, FirstStartFitsTheScreen) {
    // The expected places leave 8 pixels at the left, right and bottom and 32 at the top for the
    // frame. On 1920x1040 the framed window is 1296x840: (1920 - 1296) / 2 + 8 = 320 and (1040 -
    // 840) / 2 + 32 = 132. On 1290x830 the page area shrinks to 1274x790. Where not even 1280x800
    // fits without a frame, the window is maximized as well, and the size given is the one for
    // leaving that state.
    const std::vector<FirstStartCase> rows = {
        // Room for the page area and its frame: centred.
        {QRect(0, 0, 1920, 1040), {QRect(320, 132, 1280, 800), false}},
        {QRect(1920, 0, 1920, 1040), {QRect(2240, 132, 1280, 800), false}},
        // Room for 1280x800, not for its frame too: as large as fits.
        {QRect(0, 0, 1290, 830), {QRect(8, 32, 1274, 790), false}},
        // Smaller than 1280x800 (1366x768 with a task bar; 1920x1080 at 150 %; 1366x768 at 200 %).
        {QRect(0, 0, 1366, 728), {QRect(8, 32, 1280, 688), true}},
        {QRect(0, 0, 1280, 680), {QRect(8, 32, 1264, 640), true}},
        {QRect(0, 0, 683, 364), {QRect(8, 32, 667, 324), true}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(first_start_place(row.available), row.place)
            << row.available.width() << "x" << row.available.height();
    }
}

TEST(WindowPlaceRules, AKeptPlaceCountsOnlyOnAScreenThatIsThere) {
    // Full screens and, in the same order, the parts of them left by task bars: here 40 pixels are
    // taken from the bottom of both.
    const std::vector<QRect> screens = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1366, 768)};
    const std::vector<QRect> available = {QRect(0, 0, 1920, 1040), QRect(1920, 0, 1366, 728)};
    // The rows go through kept_text, so they are in the format that the window itself writes.
    const auto kept = [](int x, int y, int width, int height, bool maximized) {
        return kept_text({QRect(x, y, width, height), maximized});
    };
    // A place too large is cut, not rejected: on the second screen 1366 - 16 = 1350 and 728 - 40 =
    // 688 remain, and the position is kept. x = 4000 lies beyond the right edge of both screens at
    // 3286. A width of 50 or 1e9 is rejected, and so is valid text behind 2000 blanks, which makes
    // it longer than a kept place should be.
    const std::vector<std::pair<std::string, std::optional<WindowPlace>>> rows = {
        {kept(100, 80, 1000, 700, false), WindowPlace{QRect(100, 80, 1000, 700), false}},
        {kept(2000, 60, 1000, 600, true), WindowPlace{QRect(2000, 60, 1000, 600), true}},
        // Larger than its screen is now: cut down to it.
        {kept(1950, 40, 1900, 1000, false), WindowPlace{QRect(1950, 40, 1350, 688), false}},
        // On a screen that is gone, or with its title bar above every screen.
        {kept(4000, 100, 1000, 700, false), std::nullopt},
        {kept(100, -200, 1000, 700, false), std::nullopt},
        // Not a place of ours.
        {"", std::nullopt},
        {"{\"x\": 1}", std::nullopt},
        {kept(100, 80, 50, 700, false), std::nullopt},
        {R"({"kind": "vorn-window-place", "x": 100, "y": 80, "width": 1e9, "height": 700, "maximized": false})",
         std::nullopt},
        {std::string(2000, ' ') + kept(100, 80, 1000, 700, false), std::nullopt},
    };
    for (const auto& [text, place] : rows) {
        EXPECT_EQ(kept_place(text, screens, available), place) << text;
    }
}

// Binding to port 0, which the zeroed address holds, lets the system choose a free port, and
// getsockname reads which one. The socket never listens and is closed again, so a connection to
// that port is refused until something is started on it.
int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// How the portal fails, how the way back is taken and whether the failing address counts as the
// portal.
struct OfflineCase {
    std::string name;
    enum { refused, silent } portal;
    enum { retry_button, f5, by_itself } retry;
    bool off_the_portal = false; // the address is not one of the portal's origins
};

void PrintTo(const OfflineCase& row, std::ostream* out) {
    *out << row.name;
}

// Uses servers of its own for the failing address; from the base fixture it needs the desktop's
// directories.
class OfflinePortal : public PortalWindowTest, public ::testing::WithParamInterface<OfflineCase> {};

// A portal that refuses or never answers gets the launcher's own page with the notice, and the
// portal again once it is back: by the Retry button, by F5, or by the page's own retry. A site
// off the portal gets the same page, in words that do not blame the portal.
TEST_P(OfflinePortal, ShowsTheLaunchersPageThenThePortalOnceItIsBack) {
    const OfflineCase& row = GetParam();
    std::optional<StandIn> portal;
    std::string address;
    if (row.portal == OfflineCase::silent) {
        portal.emplace();
        portal->configure({{"portal_silent", true}});
        address = portal->portal_url() + "/";
    } else {
        address = "http://127.0.0.1:" + std::to_string(free_port()) + "/";
    }
    CapturedOutput output;
    const Notice notice{"Game Update", "Prace serwisowe do 12:00.<br><b>Przepraszamy!</b>"};
    // Long enough for an engine that starts cold on a busy machine, for the portal that refuses.
    const auto answer_within = row.portal == OfflineCase::silent ? std::chrono::seconds(4) : std::chrono::seconds(60);
    // The button's row keeps the real 15 s, which its wait below stays well under; F5's row waits
    // longer than any test.
    const std::chrono::milliseconds retry_every = row.retry == OfflineCase::by_itself      ? std::chrono::seconds(3)
                                                  : row.retry == OfflineCase::retry_button ? OfflineTimes{}.retry_every
                                                                                           : std::chrono::seconds(600);
    WindowSettings settings = testing::test_window_settings(
        address, row.off_the_portal ? "http://127.0.0.1:1" : address.substr(0, address.size() - 1), desktop->root(),
        testing::ignoring_opener());
    settings.offline = {.answer_within = answer_within, .retry_every = retry_every};
    PortalWindow window(settings, notice);
    window.open();
    // The launcher's own bar shows while the portal keeps the load waiting.
    if (row.portal == OfflineCase::silent) {
        auto* bar = window.view()->findChild<QProgressBar*>("vorn-load-bar");
        ASSERT_NE(bar, nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return bar->isVisible() && bar->height() > 0; }, 10000));
        EXPECT_EQ(bar->width(), window.view()->width());
    }
    // One look at the offline page: its message, its notice and how much markup of the notice got
    // in; nothing while the window shows another page or is between two loads of it.
    const auto offline_page = [&]() -> QStringList {
        try {
            return run_js(window.page(),
                          "(function (message, notice) {"
                          "  if (!message || !notice) return [];"
                          "  return [message.textContent, notice.textContent,"
                          "          String(document.querySelectorAll('#vorn-offline-notice b, script').length)];"
                          "})(document.getElementById('vorn-offline-message'),"
                          "   document.getElementById('vorn-offline-notice'))",
                          QWebEngineScript::MainWorld)
                .toStringList();
        } catch (const std::exception&) {
            return {};
        }
    };
    QStringList seen;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !(seen = offline_page()).isEmpty(); }, 20000)) << output.text();
    const std::string subject = row.off_the_portal ? "[VORN] A page off the portal" : "[VORN] The portal";
    const std::string expected_line =
        subject + (row.portal == OfflineCase::refused ? " could not be loaded (net::ERR_CONNECTION_REFUSED); "
                                                        "showing the launcher's offline page.\n"
                                                      : " did not answer within 4 seconds; showing the "
                                                        "launcher's offline page.\n");
    EXPECT_NE(output.text().find(expected_line), std::string::npos) << output.text();
    const QString place = row.off_the_portal ? "The site" : "The game portal";
    const QString message = place + (row.portal == OfflineCase::refused
                                         ? " cannot be reached. Check your internet connection, or try again later."
                                         : " did not answer in time.");
    EXPECT_EQ(seen, QStringList({message, "Game UpdatePrace serwisowe do 12:00.Przepraszamy!", "0"}))
        << seen.join(" | ").toStdString();
    // For docs/: scripts/screenshots asks for it.
    if (const char* shots = std::getenv("VORN_SCREENSHOT_DIR");
        shots != nullptr && row.retry == OfflineCase::retry_button) {
        QTest::qWait(500); // painted
        fs::create_directories(shots);
        EXPECT_TRUE(
            window.view()->grab().save(QString::fromStdString((fs::path(shots) / "offline-page.png").string())));
    }

    // The portal comes back.
    if (portal) {
        portal->configure({{"portal_silent", false}});
    } else {
        portal.emplace(0, port_of(address));
    }
    switch (row.retry) {
    case OfflineCase::retry_button:
        run_js(window.page(), "document.getElementById('vorn-offline-retry').click(); 0", QWebEngineScript::MainWorld);
        break;
    case OfflineCase::f5: {
        QWidget* target = window.view()->focusProxy();
        ASSERT_NE(target, nullptr);
        target->setFocus();
        QTest::keyClick(target, Qt::Key_F5);
        break;
    }
    case OfflineCase::by_itself:
        break;
    }
    const int wait = row.retry == OfflineCase::retry_button ? 10000 : 20000;
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.page()->url().toString().toStdString() == address; }, wait))
        << window.page()->url().toString().toStdString();
    // The portal's own page, by its title: a question to the page could go unanswered while it
    // still navigates.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.page()->title() == "Vornhald - portal"; }, 10000))
        << window.page()->title().toStdString();
    auto* bar = window.view()->findChild<QProgressBar*>("vorn-load-bar");
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !bar->isVisible(); }, 10000));

    // Back (Alt+Left, or a portal page's own history.back()) never shows the old offline page
    // again, which would say that the portal is down.
    window.page()->triggerAction(QWebEnginePage::Back);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return window.page()->url().toString().toStdString() == address &&
                   window.page()->title() == "Vornhald - portal";
        },
        10000))
        << window.page()->url().toString().left(80).toStdString();
    QTest::qWait(1000);
    EXPECT_EQ(window.page()->title(), "Vornhald - portal");
}

// The silent portal is combined with F5 and the refusing one with the other two ways, which covers
// every value without running each combination.
INSTANTIATE_TEST_SUITE_P(
    Rows, OfflinePortal,
    ::testing::Values(OfflineCase{"RefusedThenRetryButton", OfflineCase::refused, OfflineCase::retry_button},
                      OfflineCase{"RefusedThenByItself", OfflineCase::refused, OfflineCase::by_itself},
                      OfflineCase{"SilentThenF5", OfflineCase::silent, OfflineCase::f5},
                      OfflineCase{"OffThePortalRefusedThenRetryButton", OfflineCase::refused, OfflineCase::retry_button,
                                  true}),
    [](const auto& info) { return info.param.name; });

// The portal's own error pages stay as the portal made them.
TEST_F(PortalWindowTest, ThePortalsOwnErrorPageIsNotReplaced) {
    CapturedOutput output;
    auto window = open(std::nullopt, "/no-such-page");
    ASSERT_TRUE(wait_for_injections(output, 1)) << output.text();
    EXPECT_EQ(window->page()->url().toString().toStdString(), site->portal_url() + "/no-such-page");
    // An answer with status 404 is still an answer: its body is shown untouched, and the script is
    // injected into it like into other pages.
    EXPECT_EQ(run_js(window->page(), "document.body.innerHTML", QWebEngineScript::MainWorld).toString(),
              "<h1>404</h1>");
    EXPECT_EQ(output.text().find("offline page"), std::string::npos) << output.text();
}

// The launcher's local pages take page-chosen text only as escaped values, each filled once: a
// value that holds a placeholder or markup stays text.
TEST(LocalPages, FillEachPlaceholderOnceFromEscapedValues) {
    EXPECT_EQ(fill_template("a@X@b@Y@c@", {{QLatin1String("X"), "@Y@"}, {QLatin1String("Y"), "1"}}).toStdString(),
              "a@Y@b1c@");
    const Notice notice{"Game <i>Update</i>", "<b>Prace</b> serwisowe"};
    const QUrl hostile(R"(http://127.0.0.1:9/@NOTICE@/@ADDRESS@"><b id="x">locked</b>@MESSAGE@?q='@BACK@)");
    const QUrl home("http://127.0.0.1:8/");
    const QString page = offline_page_html("Down <b>", hostile, notice, std::chrono::seconds(15), home);
    EXPECT_EQ(page.count("vorn-offline-notice\""), 1) << page.toStdString();
    EXPECT_EQ(page.count("<a "), 2) << page.toStdString();
    EXPECT_EQ(page.count("<b>") + page.count("<b ") + page.count("<i>"), 0) << page.toStdString();
    EXPECT_NE(page.indexOf(R"(<a id="vorn-offline-retry" href="http://127.0.0.1:9/@NOTICE@/@ADDRESS@%22%3E%3Cb%20id=)"
                           R"(%22x%22%3Elocked%3C/b%3E@MESSAGE@?q=&#39;@BACK@">Retry</a>)"),
              -1)
        << page.toStdString();
    EXPECT_NE(page.indexOf(R"(<p id="vorn-offline-site">127.0.0.1:9</p>)"), -1) << page.toStdString();
    // Only web addresses become links.
    for (const char* address : {"javascript:alert(1)", "data:text/html,x", "about:blank", "file:///etc/passwd"}) {
        SCOPED_TRACE(address);
        EXPECT_EQ(offline_page_html("m", QUrl(address), std::nullopt, std::chrono::seconds(15)).count("<a "), 0);
        EXPECT_EQ(crash_page_html(QUrl(address)).count("<a "), 0);
    }
    const QString crash = crash_page_html(QUrl(R"(http://127.0.0.1:9/@RELOAD@"><script>x()</script>)"));
    EXPECT_EQ(crash.count("<a "), 1) << crash.toStdString();
    EXPECT_EQ(crash.count("<script"), 0) << crash.toStdString();
}

// A site off the portal that fails, at an address that holds the page's placeholders and markup:
// the offline page shows none of it as markup, names the site as text only, and offers the way
// back to the portal beside Retry.
TEST_F(PortalWindowTest, TheOfflinePageShowsNoPageChosenTextAsMarkup) {
    CapturedOutput output;
    auto window = open(Notice{"Game Update", "Prace <b>serwisowe</b>"});
    ASSERT_TRUE(wait_for_injections(output, 1)) << output.text();
    const QUrl failing(QString::fromStdString("http://127.0.0.1:" + std::to_string(free_port()) +
                                              R"(/@NOTICE@/@ADDRESS@"><b id="x">LOCKED-call-support</b>@MESSAGE@)"));
    window->page()->setUrl(failing);
    QStringList seen;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            seen = run_js(window->page(),
                          "document.getElementById('vorn-offline-message') ? ["
                          "  document.body.innerText,"
                          "  String(document.querySelectorAll('b, i, script, #x').length),"
                          "  Array.from(document.links, function (a) { return a.id + ' ' + a.href; }).join('|'),"
                          "  document.getElementById('vorn-offline-site').textContent] : []",
                          QWebEngineScript::MainWorld)
                       .toStringList();
            return !seen.isEmpty();
        },
        20000))
        << output.text();
    ASSERT_EQ(seen.size(), 4);
    EXPECT_EQ(seen[0].indexOf("LOCKED"), -1) << seen[0].toStdString();
    EXPECT_EQ(seen[0].indexOf('@'), -1) << seen[0].toStdString();
    EXPECT_EQ(seen[1], "0");
    EXPECT_EQ(seen[2].toStdString(), "vorn-offline-retry " + failing.toString(QUrl::FullyEncoded).toStdString() +
                                         "|vorn-offline-back " + site->portal_url() + "/");
    EXPECT_EQ(seen[3].toStdString(), "127.0.0.1:" + std::to_string(failing.port()));
    run_js(window->page(), "document.getElementById('vorn-offline-back').click(); 0", QWebEngineScript::MainWorld);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->page()->title() == "Vornhald - portal"; }, 10000))
        << window->page()->url().toString().toStdString();
}

// A download is refused with its line, scheme only: an attachment that the page is sent to, and
// a download link that a script clicks.
TEST_F(PortalWindowTest, DownloadsAreRefusedWithTheirLine) {
    CapturedOutput output;
    auto window = open_and_wait_for_load();
    window->page()->setUrl(QUrl(QString::fromStdString(site->portal_url() + "/attachment?secret-path")));
    const std::string http_line = "[VORN] Refused a download from an address with the scheme http:\n";
    EXPECT_TRUE(QTest::qWaitFor([&] { return output.text().find(http_line) != std::string::npos; }, 10000))
        << output.text();
    ASSERT_TRUE(wait_for_page(window->page(), site->portal_url() + "/"));
    run_js(window->page(),
           "var a = document.createElement('a'); a.download = 'secret-path.txt';"
           "a.href = URL.createObjectURL(new Blob(['secret-path'])); document.body.appendChild(a); a.click(); 0",
           QWebEngineScript::MainWorld);
    const std::string blob_line = "[VORN] Refused a download from an address with the scheme blob:\n";
    EXPECT_TRUE(QTest::qWaitFor([&] { return output.text().find(blob_line) != std::string::npos; }, 10000))
        << output.text();
    EXPECT_EQ(output.text().find("secret-path"), std::string::npos) << output.text();
}

// A page that keeps trying addresses gets 20 refusal lines per document, whichever kind refused
// them, and one line with how many more once it is left.
TEST_F(PortalWindowTest, RefusalLinesStopAtTwentyPerDocumentWithOneClosingLine) {
    site->configure(
        {{"notice_page", "<!doctype html><body><script>"
                         "var n = 0, a = document.createElement('a'); document.body.appendChild(a);"
                         "var next = setInterval(function () {"
                         "  a.href = (n % 2 ? 'steam://run/' : 'file:///etc/') + n; a.click();"
                         "  if (++n === 60) { clearInterval(next); navigator.sendBeacon('/__beacon/done'); }"
                         "}, 20);</script></body>"}});
    CapturedOutput output;
    auto window = open(std::nullopt, "/notice.html");
    ASSERT_TRUE(QTest::qWaitFor([&] { return site->count("/__beacon/done") == 1; }, 20000)) << output.text();
    QTest::qWait(1000);
    const std::string refusal = "[VORN] Refused an address with the scheme ";
    EXPECT_EQ(occurrences(output.text(), refusal), 20) << output.text();
    EXPECT_EQ(output.text().find("more requests"), std::string::npos);
    window->page()->setUrl(QUrl(QString::fromStdString(site->portal_url() + "/")));
    // The engine may drop a navigation that the next one overtakes: at most 40 more.
    const std::regex closing(R"(\[VORN\] Refused ([0-9]+) more requests of that page; their lines were left out\.\n)");
    std::string text;
    std::smatch found;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            text = output.text();
            return std::regex_search(text, found, closing);
        },
        10000))
        << text;
    EXPECT_GE(std::stoi(found[1]), 20);
    EXPECT_LE(std::stoi(found[1]), 40);
    EXPECT_EQ(occurrences(output.text(), "more requests"), 1);
}

// The one bound behind the refusal lines and the crash lines: a closing line keeps the bound (the
// crash lines' holds for the whole run), starting again lifts it (the refusal lines', per
// document), and the end writes what is still left out.
TEST(CappedLines, CloseKeepsTheBoundAndStartingAgainLiftsIt) {
    CapturedOutput output;
    {
        CappedLines lines(2, [](long long left_out) { return "left out " + std::to_string(left_out); });
        for (const char* text : {"a", "b", "c", "d"}) {
            lines.line(text);
        }
        lines.close();
        lines.line("e");
        lines.start_again();
        for (const char* text : {"f", "g", "h"}) {
            lines.line(text);
        }
    }
    EXPECT_EQ(output.text(), "a\nb\nleft out 2\nleft out 1\nf\ng\nleft out 1\n");
}

// The engine takes the system's proxy settings, whatever Qt Network's own application proxy says:
// here the environment's, as on a desktop without proxy settings of its own, and no_proxy sends
// it around the proxy. It never sends loopback through a proxy, so it reaches the portal under a
// name that only the proxy knows.
TEST_F(PortalWindowTest, EngineFollowsTheSystemsProxy) {
    testing::LoggingProxy proxy;
    const std::string address = "http://portal.vorn-test.invalid:" + std::to_string(port_of(site->portal_url())) + "/";
    struct Row {
        const char* name;
        const char* no_proxy;
        bool through_proxy;
        const char* lower;
        const char* upper; // the update client reads the two names in the same way
    };
    const std::string unused = "http://127.0.0.1:9";
    for (const Row& row : {Row{"http_proxy", nullptr, true, proxy.url().c_str(), nullptr},
                           Row{"no_proxy", "localhost,.invalid", false, proxy.url().c_str(), nullptr},
                           Row{"HTTP_PROXY alone", nullptr, true, nullptr, proxy.url().c_str()},
                           Row{"both: http_proxy wins", nullptr, true, proxy.url().c_str(), unused.c_str()}}) {
        SCOPED_TRACE(row.name);
        site->reset();
        for (const auto& [name, value] : {std::pair{"http_proxy", row.lower}, std::pair{"HTTP_PROXY", row.upper}}) {
            value != nullptr ? setenv(name, value, 1) : unsetenv(name);
        }
        if (row.no_proxy != nullptr) {
            setenv("no_proxy", row.no_proxy, 1);
        } else {
            unsetenv("no_proxy");
        }
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy)); // what the window must override
        PortalWindow window(testing::test_window_settings(address, site->portal_url(),
                                                          desktop->root() / "proxy" / row.name,
                                                          testing::ignoring_opener()),
                            std::nullopt);
        bool finished = false;
        QObject::connect(window.view(), &QWebEngineView::loadFinished, window.view(), [&] { finished = true; });
        window.open();
        ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 20000));
        int through = 0;
        int direct = 0;
        for (const auto& request : site->log()) {
            if (request["path"] == "/" && request["port"] == "portal") {
                (request["headers"].value("Via", "") == testing::PROXY_VIA ? through : direct) += 1;
            }
        }
        EXPECT_EQ(through > 0, row.through_proxy) << site->log().dump();
        EXPECT_EQ(direct, 0) << "the proxy's name for the portal resolves nowhere else";
    }
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    unsetenv("no_proxy");
}

// --- the close after a hand-over ---------------------------------------------------------------

// After a hand-over the host closes the window by itself within three seconds, though the page
// never asks for the close. Both timers run on this event loop, which fires them in the order they
// fall due however busy the machine is: one started once the page has the answer (after the
// host's own) and due five seconds later finds the window closed; a close due at eight would not be.
TEST_F(PortalWindowTest, TheHostClosesTheWindowWithinThreeSecondsOfAHandOver) {
    auto window = open_and_wait_for_load([](const std::string&) { return std::expected<void, std::string>{}; });
    ASSERT_TRUE(wait_for_bridge(*window));
    ASSERT_EQ(call_bridge(*window, "vornHost.launch_client('abc', '')"),
              R"({"message":"Protocol vorn:// called.","success":true})");
    std::optional<bool> shown_at_five;
    QTimer::singleShot(5000, Qt::PreciseTimer, qApp, [&] { shown_at_five = window->view()->isVisible(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown_at_five.has_value(); }, 30000));
    EXPECT_FALSE(*shown_at_five) << "the window was still open five seconds after the hand-over";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->view()->isVisible(); }, 30000));
}

// --- the offline page's retry once the portal is back ------------------------------------------

struct RetryStopCase {
    std::string name;
    enum { by_itself, retry_button } back;
    std::chrono::milliseconds retry_every;
};

void PrintTo(const RetryStopCase& row, std::ostream* out) {
    *out << row.name;
}

class OfflineRetry : public PortalWindowTest, public ::testing::WithParamInterface<RetryStopCase> {};

// Once the portal is back, by the timed retry or by the player's Retry while the timer still
// runs, the offline page tries nothing more: the portal is not loaded again, however long one
// waits. The wait here is one retry and two seconds past the portal's load; the Retry row clicks
// at once, seconds before its timer is due.
TEST_P(OfflineRetry, StopsOnceThePortalIsBack) {
    const RetryStopCase& row = GetParam();
    const std::string address = "http://127.0.0.1:" + std::to_string(free_port()) + "/";
    int portal_loads_started = 0; // outlive the window, whose page reports to them
    int portal_loads_ended = 0;
    PortalWindow window(
        WindowSettings{.first_address = address,
                       .default_base_uri = DEFAULT_BASE,
                       .opener = [](const std::string&) { return std::expected<void, std::string>{}; },
                       .portal_origins = {address.substr(0, address.size() - 1)},
                       .storage_dir = desktop->root() / "profile",
                       .cache_dir = desktop->root() / "cache",
                       .offline = {.answer_within = std::chrono::seconds(60), .retry_every = row.retry_every}},
        std::nullopt);
    QObject::connect(window.page(), &QWebEnginePage::loadingChanged, [&](const QWebEngineLoadingInfo& info) {
        if (info.url().toString().toStdString() != address) {
            return;
        }
        portal_loads_started += info.status() == QWebEngineLoadingInfo::LoadStartedStatus ? 1 : 0;
        portal_loads_ended += info.status() == QWebEngineLoadingInfo::LoadSucceededStatus ? 1 : 0;
    });
    window.open();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return run_js(window.page(), "!!document.getElementById('vorn-offline-retry')", QWebEngineScript::MainWorld)
                .toBool();
        },
        20000));
    StandIn portal(0, port_of(address));
    if (row.back == RetryStopCase::retry_button) {
        run_js(window.page(), "document.getElementById('vorn-offline-retry').click(); 0", QWebEngineScript::MainWorld);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return portal_loads_ended >= 1; }, 30000));
    const int started = portal_loads_started;
    QTest::qWait(static_cast<int>(row.retry_every.count()) + 2000);
    EXPECT_EQ(portal_loads_started, started) << "the portal was loaded again after it was back";
    EXPECT_EQ(window.page()->title(), "Vornhald - portal");
}

INSTANTIATE_TEST_SUITE_P(Rows, OfflineRetry,
                         ::testing::Values(RetryStopCase{"ByItself", RetryStopCase::by_itself, std::chrono::seconds(2)},
                                           RetryStopCase{"RetryButton", RetryStopCase::retry_button,
                                                         std::chrono::seconds(4)}),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace vorn
