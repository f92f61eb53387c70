// The portal window on a real X server (Xvfb, the xcb platform) with real clicks (xdotool): what a
// link, a script in a click handler, a new-window link and a pop-up can make the window do. Only
// there does the engine's own hand-over to the desktop show; offscreen it cannot open anything.
#include "app/config.h"
#include "host/download_window.h"
#include "host/window.h"
#include "tests/support/desktop.h"
#include "tests/support/page.h"
#include "tests/support/standin.h"

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::CapturedOutput;
using testing::Desktop;
using testing::port_of;
using testing::run_js;
using testing::StandIn;

// Handlers for vorn:, steam:, mailto: and http(s): (the system's browser), all noting what they get.
const std::vector<std::string> SCHEMES = {"vorn", "steam", "mailto", "http", "https"};

constexpr const char* PAGE = R"HTML(<!doctype html>
<html><head><style>
  body { margin: 0; }
  .target { position: absolute; left: 40px; width: 240px; height: 36px; display: block; }
</style></head><body>
<a id="vorn-link" class="target" style="top: 40px" href="vorn:ATTACKER&baseUri=https://evil.example">vorn link</a>
<button id="script-link" class="target" style="top: 100px"
  onclick="location.href = 'vorn:SCRIPTED&baseUri=https://evil.example'">vorn by script</button>
<a id="steam-link" class="target" style="top: 160px" href="steam://run/4242">steam link</a>
<a id="blank-link" class="target" style="top: 220px" target="_blank" href="FOREIGN/page.html?from=blank">new tab</a>
<button id="popup" class="target" style="top: 280px"
  onclick="window.open('/gry/vornhald/', 'pay', 'width=520,height=420')">pop-up</button>
<a id="mail-link" class="target" style="top: 340px" href="mailto:help@vornhald.test">mail</a>
<a id="portal-blank-link" class="target" style="top: 400px" target="_blank" href="/gry/vornhald/?from=blank">portal</a>
<script>
  // Without a gesture: must be refused.
  setTimeout(function () { window.open("FOREIGN/page.html?from=script", "_blank"); }, 300);
  setTimeout(function () { location.href = "mailto:no-gesture@evil.example"; }, 500);
  setTimeout(function () { location.href = "vorn:NOGESTURE&baseUri=https://evil.example"; }, 700);
</script>
</body></html>
)HTML";

class DesktopWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb") {
            GTEST_SKIP() << "needs an X server (run through tests/host/with_xvfb.sh)";
        }
    }

    // A real click in the middle of the element, through the X server.
    static void click(QWebEngineView* view, const QString& id) { click_on(view, "#" + id); }
    static void click_on(QWebEngineView* view, const QString& selector) {
        const QVariantList box = run_js(view->page(),
                                        "(function (r) { return [r.left + r.width / 2, r.top + r.height / 2]; })("
                                        "document.querySelector(\"" +
                                            selector + "\").getBoundingClientRect())",
                                        QWebEngineScript::MainWorld)
                                     .toList();
        ASSERT_EQ(box.size(), 2) << selector.toStdString();
        const QPoint at = view->mapToGlobal(QPoint(box[0].toInt(), box[1].toInt()));
        ASSERT_EQ(QProcess::execute("xdotool", {"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()),
                                                "click", "1"}),
                  0);
    }

    static std::vector<QWebEngineView*> other_views(QWidget* main) {
        std::vector<QWebEngineView*> views;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* view = qobject_cast<QWebEngineView*>(widget); view && view != main && view->isVisible()) {
                views.push_back(view);
            }
        }
        return views;
    }
};

TEST_F(DesktopWindowTest, OnlyWebLinksLeaveTheWindowAndPopUpsKeepTheirOpener) {
    Desktop desktop("vorn-xdesktop");
    desktop.register_handlers(SCHEMES);
    StandIn site;
    std::string page = PAGE;
    for (auto at = page.find("FOREIGN"); at != std::string::npos; at = page.find("FOREIGN")) {
        page.replace(at, 7, site.foreign_url());
    }
    site.configure({{"notice_page", page}});
    CapturedOutput output;
    PortalWindow window(WindowSettings{.first_address = site.portal_url() + "/notice.html",
                                       .default_base_uri = "https://www.vornhald.test",
                                       .opener = [](const std::string& address) { return open_with_desktop(address); },
                                       .portal_origins = {site.portal_url()},
                                       .storage_dir = desktop.root() / "profile",
                                       .cache_dir = desktop.root() / "cache"},
                        std::nullopt);
    window.open();
    QWebEngineView* view = window.view();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return output.text().find("[VORN] JavaScript sent.") != std::string::npos; }, 15000))
        << output.text();
    const QUrl home = window.page()->url();
    QTest::qWait(500); // the page's own navigations without a gesture have been tried

    for (const QString id : {"vorn-link", "script-link", "steam-link"}) {
        click(view, id);
        QTest::qWait(700);
    }
    QTest::qWait(1500);
    EXPECT_EQ(desktop.received(), "") << "a scheme reached the desktop";
    EXPECT_EQ(window.page()->url(), home);
    const std::string log = output.text();
    EXPECT_NE(log.find("[VORN] Refused an address with the scheme vorn:\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[VORN] Refused an address with the scheme steam:\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("ATTACKER"), std::string::npos) << "more than the scheme on the console";
    EXPECT_EQ(log.find("SCRIPTED"), std::string::npos) << "more than the scheme on the console";
    EXPECT_EQ(log.find("no-gesture"), std::string::npos) << "more than the scheme on the console";
    EXPECT_NE(log.find("[VORN] Refused a new window that the player did not ask for.\n"), std::string::npos) << log;

    click(view, "blank-link");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !desktop.received().empty(); }, 5000));
    EXPECT_EQ(desktop.received(), site.foreign_url() + "/page.html?from=blank\n");
    EXPECT_EQ(window.page()->url(), home);
    EXPECT_TRUE(other_views(view).empty());

    desktop.forget_received();
    click(view, "mail-link");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !desktop.received().empty(); }, 5000));
    EXPECT_EQ(desktop.received(), "mailto:help@vornhald.test\n");

    // A new-tab link on the portal opens in the main window.
    click(view, "portal-blank-link");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return window.page()->url().toString().toStdString() == site.portal_url() + "/gry/vornhald/?from=blank";
        },
        5000));
    EXPECT_TRUE(other_views(view).empty());
    window.page()->setUrl(home);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.page()->url() == home; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return run_js(window.page(), "document.readyState", QWebEngineScript::MainWorld).toString() == "complete";
        },
        5000));

    click(view, "popup");
    std::vector<QWebEngineView*> popups;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !(popups = other_views(view)).empty(); }, 5000));
    ASSERT_EQ(popups.size(), 1u);
    QWebEngineView* popup = popups.front();
    EXPECT_EQ(popup->parentWidget(), view);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return popup->page()->url().toString().toStdString() == site.portal_url() + "/gry/vornhald/"; }, 5000));
    EXPECT_EQ(
        run_js(popup->page(), "window.opener !== null && window.opener.location.pathname", QWebEngineScript::MainWorld)
            .toString(),
        "/notice.html");
    EXPECT_EQ(run_js(popup->page(), "typeof qt", QWebEngineScript::MainWorld).toString(), "undefined");
    // window.close() in the pop-up closes it.
    QPointer<QWebEngineView> watched(popup);
    run_js(popup->page(), "window.close(); 0", QWebEngineScript::MainWorld);
    EXPECT_TRUE(QTest::qWaitFor([&] { return watched.isNull(); }, 5000));

    // A pop-up still open closes with the main window, and the run loop ends.
    click(view, "popup");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !other_views(view).empty(); }, 5000));
    QTimer::singleShot(0, view, &QWidget::close);
    QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(7); }); // a safety net only
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(other_views(view).empty());
}

class NoticeLinkTest : public DesktopWindowTest, public ::testing::WithParamInterface<bool> {};

// Links in the notice open outside the launcher, those to the portal too, and leave the notice
// and the page as they were: through the handler registered for their scheme, or on a desktop
// that names only its browser ($BROWSER), in that browser.
TEST_P(NoticeLinkTest, OpenOutsideTheLauncher) {
    const bool browser_only = GetParam();
    Desktop desktop("vorn-xdesktop");
    if (browser_only) {
        desktop.name_browser_only();
    } else {
        desktop.register_handlers(SCHEMES);
    }
    // On the origin the page script was built for: only there does it show the notice.
    StandIn site(port_of(config::UPDATE_SITE), port_of(config::GAME_URL));
    const Notice notice{"Game Update", "<a href=\"/gry/vornhald/?from=notice\">forum</a><br>"
                                       "<a href=\"" +
                                           site.foreign_url() +
                                           "/page.html?from=notice\">shop</a><br>"
                                           "<a href=\"mailto:help@vornhald.test\">mail</a>"};
    CapturedOutput output;
    PortalWindow window(WindowSettings{.first_address = site.portal_url() + "/",
                                       .default_base_uri = "https://www.vornhald.test",
                                       .opener = [](const std::string& address) { return open_with_desktop(address); },
                                       .portal_origins = {site.portal_url()},
                                       .storage_dir = desktop.root() / "profile",
                                       .cache_dir = desktop.root() / "cache"},
                        notice);
    window.open();
    QWebEngineView* view = window.view();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return run_js(view->page(), "document.querySelectorAll('.vornWindow.visible').length",
                          QWebEngineScript::MainWorld)
                       .toInt() == 1;
        },
        15000))
        << output.text();
    QTest::qWait(400); // the window's fade-in
    const QUrl home = window.page()->url();

    const std::vector<std::pair<QString, std::string>> links = {
        {".vornText a[href^='/']", site.portal_url() + "/gry/vornhald/?from=notice\n"},
        {".vornText a[href*='page.html']", site.foreign_url() + "/page.html?from=notice\n"},
        {".vornText a[href^='mailto']", "mailto:help@vornhald.test\n"}};
    for (const auto& [id, handed_over] : links) {
        desktop.forget_received();
        click_on(view, id);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !desktop.received().empty(); }, 5000)) << id.toStdString();
        QTest::qWait(300);
        EXPECT_EQ(desktop.received(), handed_over);
        EXPECT_EQ(window.page()->url(), home) << id.toStdString();
        EXPECT_TRUE(other_views(view).empty()) << id.toStdString();
        EXPECT_EQ(
            run_js(view->page(), "document.querySelectorAll('#vorn-alert-overlay').length", QWebEngineScript::MainWorld)
                .toInt(),
            1);
    }

    // The same link clicked by the page's own script, not by the player, goes nowhere.
    desktop.forget_received();
    run_js(view->page(), "document.querySelector(\".vornText a[href^='/']\").click(); 0", QWebEngineScript::MainWorld);
    QTest::qWait(1500);
    EXPECT_EQ(desktop.received(), "");
    EXPECT_EQ(window.page()->url(), home);
}

INSTANTIATE_TEST_SUITE_P(Desktops, NoticeLinkTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "BrowserOnly" : "RegisteredHandlers"; });

// The download window as a player sees it halfway: the figures read as the console's do. Its
// picture goes to VORN_SCREENSHOT_DIR when that is set (scripts/screenshots).
TEST_F(DesktopWindowTest, TheDownloadWindowShowsItsFigures) {
    bool closed = false;
    DownloadWindow window([&] { closed = true; });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.windowTitle(), "Vornhald - Launcher");
    EXPECT_FALSE(window.windowIcon().isNull());
    QTest::qWait(600); // long enough for a speed
    window.show_progress(15u << 20, 300u << 20);
    const auto* bar = window.findChild<QProgressBar*>("vorn-download-bar");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->value() * 20, bar->maximum());
    EXPECT_EQ(window.findChild<QLabel*>("vorn-download-bytes")->text(), "15.0 MiB of 300.0 MiB");
    const QString speed = window.findChild<QLabel*>("vorn-download-speed")->text();
    EXPECT_TRUE(speed.contains("/s, ") && speed.endsWith(" left")) << speed.toStdString();
    if (const char* shots = std::getenv("VORN_SCREENSHOT_DIR")) {
        window.grab().save(QString::fromUtf8(shots) + "/download-window.png");
    }
    window.hand_over();
    EXPECT_FALSE(closed) << "the portal window's turn counted as the player's close";
}

} // namespace
} // namespace vorn

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
    if (std::getenv("DISPLAY") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    } else {
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    vorn::prepare_browser_process();
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
