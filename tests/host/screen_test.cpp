// The portal window on a real X server of a given size (Xvfb, the xcb platform) at the scale that
// QT_SCALE_FACTOR gives: where a first start opens it, that the whole panel and the notice's
// buttons are on the screen and within reach, and where later starts open it. Without a window
// manager the window has no frame and maximizing leaves its geometry as it was set; with one
// (VORN_WINDOW_MANAGER), it draws the frame and does the maximizing.
#include "host/raise_server.h"
#include "host/window.h"
#include "host/window_place.h"
#include "tests/support/desktop.h"
#include "tests/support/page.h"
#include "tests/support/standin.h"
#include "tests/support/test_window.h"

#include <QApplication>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <unistd.h>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::CapturedOutput;
using testing::run_js;
using testing::StandIn;

// Rounding of device-independent pixels at 150 %.
bool near(const QRect& a, const QRect& b) {
    return std::abs(a.x() - b.x()) <= 1 && std::abs(a.y() - b.y()) <= 1 && std::abs(a.width() - b.width()) <= 1 &&
           std::abs(a.height() - b.height()) <= 1;
}

std::string shown(const QRect& r) {
    return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" + std::to_string(r.x()) + "+" +
           std::to_string(r.y());
}

class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb") {
            GTEST_SKIP() << "needs an X server (run through tests/host/with_xvfb.sh)";
        }
        desktop_.emplace("vorn-screen");
        root_ = desktop_->root();
        site_.emplace();
    }
    void TearDown() override {
        site_.reset();
        desktop_.reset();
    }

    std::unique_ptr<PortalWindow> open() {
        auto window = std::make_unique<PortalWindow>(
            testing::test_window_settings(*site_, "/", root_, testing::ignoring_opener()),
            Notice{"Game Update", "The servers restart at noon.<br>New quests wait in the north."});
        window->open();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window->view()));
        return window;
    }

    static QRect available() { return QGuiApplication::primaryScreen()->availableGeometry(); }
    static bool managed() { return std::getenv("VORN_WINDOW_MANAGER") != nullptr; }

    // Where a first start puts the window: the rule's place, or with a window manager, the whole
    // window, its frame and title bar included, on the screen, maximized where the rule says so.
    static void expect_first_start_place(QWebEngineView* view) {
        const WindowPlace expected = first_start_place(available());
        if (!managed()) {
            EXPECT_TRUE(near(view->geometry(), expected.page_area))
                << shown(view->geometry()) << " instead of " << shown(expected.page_area);
            EXPECT_EQ(view->isMaximized(), expected.maximized);
            return;
        }
        // The frame and the maximized state come from the window manager, a moment after the show.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return view->isMaximized() == expected.maximized &&
                       view->frameGeometry().height() > view->geometry().height() &&
                       available().adjusted(-1, -1, 1, 1).contains(view->frameGeometry());
            },
            10000))
            << "frame " << shown(view->frameGeometry()) << ", maximized " << view->isMaximized() << ", screen area "
            << shown(available());
        if (!expected.maximized) {
            EXPECT_EQ(view->size(), expected.page_area.size());
        }
    }

    std::optional<testing::Desktop> desktop_;
    fs::path root_;
    std::optional<StandIn> site_;
};

// A first start: the rule's place, and every part that the player needs on the screen and not
// covered by anything.
TEST_F(ScreenTest, FirstStartShowsThePanelAndTheNoticeButtonsOnTheScreen) {
    CapturedOutput output;
    auto window = open();
    QWebEngineView* view = window->view();
    expect_first_start_place(view);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return run_js(view->page(), "document.querySelectorAll('.vornWindow.visible').length").toInt() == 1; },
        20000))
        << output.text();
    QTest::qWait(400); // the notice's fade-in

    for (const QString selector : {"#vorn-flash-launcher", "#vorn-flash-launcher-button", "#vorn-flash-launcher-status",
                                   ".vornOK", ".vornClose"}) {
        const QVariantList seen =
            run_js(view->page(),
                   "(function (e) {"
                   "  if (!e || e.hidden) return [];"
                   "  var r = e.getBoundingClientRect();"
                   "  var hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);"
                   "  return [r.left, r.top, r.width, r.height, hit === e || e.contains(hit)];"
                   "})(document.querySelector('" +
                       selector + "'))")
                .toList();
        if (seen.isEmpty() && selector.endsWith("status")) {
            continue; // shown only once there is something to say
        }
        ASSERT_EQ(seen.size(), 5) << selector.toStdString();
        const double zoom = view->zoomFactor();
        const QPoint corner =
            view->mapToGlobal(QPoint(qRound(seen[0].toDouble() * zoom), qRound(seen[1].toDouble() * zoom)));
        const QRect on_screen(corner, QSize(qRound(seen[2].toDouble() * zoom), qRound(seen[3].toDouble() * zoom)));
        EXPECT_TRUE(available().adjusted(-1, -1, 1, 1).contains(on_screen))
            << selector.toStdString() << " at " << shown(on_screen) << ", screen area " << shown(available());
        EXPECT_TRUE(seen[4].toBool()) << selector.toStdString() << " is covered";
    }
}

// The place that the player left is where the next start opens; a place on a screen that is
// gone gives the first start's place again.
TEST_F(ScreenTest, LaterStartsComeBackWhereThePlayerLeftTheWindow) {
    const QRect moved(available().topLeft() + QPoint(30, 40), QSize(480, 300));
    {
        auto window = open();
        window->view()->setGeometry(moved);
        ASSERT_TRUE(QTest::qWaitFor([&] { return near(window->view()->geometry(), moved); }, 5000));
        window->view()->close();
    }
    ASSERT_TRUE(fs::exists(root_ / "profile/window.json"));
    {
        auto window = open();
        EXPECT_TRUE(near(window->view()->geometry(), moved)) << shown(window->view()->geometry());
        window->view()->close();
    }
    const QRect beyond(QGuiApplication::primaryScreen()->virtualGeometry().topRight() + QPoint(500, 40), moved.size());
    testing::write_file(root_ / "profile/window.json", kept_text({beyond, false}));
    {
        auto window = open();
        expect_first_start_place(window->view());
        window->view()->close();
    }
}

// --- a second start's raise ---------------------------------------------------------------------

// What the window manager has set on a window: its WM_STATE ("Iconic" while minimized) and its
// _NET_WM_STATE atoms.
QString window_manager_state(WId window) {
    QProcess xprop;
    xprop.start("xprop", {"-id", QString::number(window), "WM_STATE", "_NET_WM_STATE"});
    xprop.waitForFinished(10000);
    return QString::fromUtf8(xprop.readAllStandardOutput());
}

// A second start brings back a window that the player minimized: restored, not only raised while
// it stays on the task bar. Both the window manager and Qt must see it restored: openbox restores
// a window that is asked to be active by itself, while Qt's own window state stays minimized
// unless the raise shows the window normal.
TEST_F(ScreenTest, ASecondStartBringsBackAMinimizedWindow) {
    if (!managed()) {
        GTEST_SKIP() << "minimizing needs a window manager";
    }
    CapturedOutput output;
    auto window = open();
    QWebEngineView* view = window->view();
    // Listening for the window as the launcher's run does; the second start's request is the real one.
    const std::string channel = raise_server_name(root_ / "profile");
    RaiseServer raise_server(channel, view);
    view->showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_manager_state(view->winId()).contains("Iconic"); }, 10000))
        << window_manager_state(view->winId()).toStdString();

    ASSERT_TRUE(ask_running_launcher_to_raise(channel));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return output.text().find("[VORN] Another start asked for the window: bringing it to the front.\n") !=
                   std::string::npos;
        },
        10000))
        << output.text();
    const auto restored = [&] {
        const QString state = window_manager_state(view->winId());
        return state.contains("Normal") && !state.contains("_NET_WM_STATE_HIDDEN") && !view->isMinimized() &&
               view->isVisible();
    };
    EXPECT_TRUE(QTest::qWaitFor(restored, 10000))
        << window_manager_state(view->winId()).toStdString() << "\nminimized for Qt: " << view->isMinimized()
        << ", visible: " << view->isVisible();
}

} // namespace
} // namespace vorn
