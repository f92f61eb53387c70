// The portal window when the engine's helper program cannot start: a bounded number of tries and
// console lines, then the launcher's own start-failure page, with no new helper started while it
// shows; its Retry, F5 and Ctrl+R try again, and the portal loads once the helper is back.
// The helper here is a script in front of the real one that exits at once while a flag file
// exists. The engine reads its helper's place once per process, so this test has a process of
// its own, and it turns off the engine's zygote: with it, every renderer would come from the one
// made at the start, which is gone for good once the helper failed then.
#include "host/engine_process.h"
#include "host/guarded_application.h"
#include "host/portal_page.h"
#include "host/window.h"
#include "tests/support/page.h"
#include "tests/support/standin.h"
#include "tests/support/test_window.h"

#include <QLibraryInfo>
#include <QPushButton>
#include <QTest>
#include <QWebEngineView>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::CapturedOutput;
using testing::occurrences;
using testing::StandIn;

fs::path scratch;

fs::path broken_flag() {
    return scratch / "broken";
}

// How many times the engine started its helper.
int helper_starts() {
    std::ifstream in(scratch / "starts");
    int count = 0;
    for (std::string line; std::getline(in, line);) {
        ++count;
    }
    return count;
}

void set_helper_broken(bool broken) {
    if (broken) {
        testing::write_file(broken_flag(), "");
    } else {
        fs::remove(broken_flag());
    }
}

QWidget* start_failure_page(PortalWindow& window) {
    auto* page = window.view()->findChild<QWidget*>("vorn-start-failure");
    return page != nullptr && page->isVisible() ? page : nullptr;
}

const std::string HOLD_LINE_START = "[VORN] The browser engine's page process cannot start (";

TEST(EngineStart, AHelperThatCannotStartGetsABoundedRunAndRetry) {
    StandIn site;
    set_helper_broken(true);
    CapturedOutput output;
    const int starts_before = helper_starts();
    PortalWindow window(testing::test_window_settings(site, "/", scratch, testing::ignoring_opener()), std::nullopt);
    window.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return start_failure_page(window) != nullptr; }, 30000)) << output.text();
    // Twenty seconds of a broken helper: the tries stop at the bound and the page stays, idle.
    // (Besides the page's own tries, the engine may start one spare renderer as they end.)
    QTest::qWait(2000);
    const int starts_at_page = helper_starts();
    QTest::qWait(18000);
    const std::string text = output.text();
    EXPECT_EQ(helper_starts(), starts_at_page) << "a helper started while the page showed";
    EXPECT_GE(starts_at_page - starts_before, CrashRecovery::FAILED_STARTS);
    EXPECT_LE(starts_at_page - starts_before, CrashRecovery::FAILED_STARTS + 1);
    EXPECT_EQ(occurrences(text, HOLD_LINE_START), 1) << text;
    EXPECT_NE(text.find(HOLD_LINE_START + "it ended at once, with status 256); showing the launcher's error page. "
                                          "Retry, F5 or Ctrl+R tries again.\n"),
              std::string::npos)
        << text;
    EXPECT_LE(occurrences(text, "\n"), 20) << text;
    auto* message = window.view()->findChild<QWidget*>("vorn-start-failure-message");
    ASSERT_NE(message, nullptr);
    EXPECT_NE(message->property("text").toString().indexOf("does not start (it ended at once"), -1);

    // Each way of trying again starts the helper again, and with it still broken the page comes back.
    struct Way {
        std::string name;
        std::function<void()> take;
    };
    const std::vector<Way> ways = {
        {"Retry button",
         [&] {
             auto* retry = start_failure_page(window)->findChild<QPushButton*>("vorn-start-failure-retry");
             ASSERT_NE(retry, nullptr);
             QTest::mouseClick(retry, Qt::LeftButton);
         }},
        // The keys reach the page wherever the focus was in the view.
        {"F5",
         [&] {
             window.view()->setFocus();
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
         }},
        {"Ctrl+R",
         [&] {
             window.view()->setFocus();
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_R, Qt::ControlModifier);
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        ASSERT_NE(start_failure_page(window), nullptr);
        CapturedOutput again;
        const int starts = helper_starts();
        way.take();
        ASSERT_TRUE(QTest::qWaitFor([&] { return helper_starts() > starts; }, 30000)) << again.text();
        ASSERT_TRUE(QTest::qWaitFor([&] { return start_failure_page(window) != nullptr; }, 30000)) << again.text();
        EXPECT_GE(helper_starts() - starts, CrashRecovery::FAILED_STARTS);
        EXPECT_LE(helper_starts() - starts, CrashRecovery::FAILED_STARTS + 1);
        EXPECT_EQ(occurrences(again.text(), HOLD_LINE_START), 1) << again.text();
    }

    // The helper is back: Retry brings the portal.
    set_helper_broken(false);
    bool loaded = false;
    QObject::connect(window.page(), &QWebEnginePage::loadFinished, [&](bool ok) { loaded = loaded || ok; });
    auto* retry = start_failure_page(window)->findChild<QPushButton*>("vorn-start-failure-retry");
    ASSERT_NE(retry, nullptr);
    QTest::mouseClick(retry, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return loaded && window.page()->url().toString().toStdString() == site.portal_url() + "/"; }, 30000))
        << output.text();
    EXPECT_EQ(start_failure_page(window), nullptr);
    EXPECT_EQ(testing::run_js(window.page(), "6 * 7").toInt(), 42);
}

} // namespace
} // namespace vorn

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    using vorn::scratch;
    scratch = std::filesystem::temp_directory_path() / ("vorn-engine-start-" + std::to_string(getpid()));
    std::filesystem::remove_all(scratch);
    std::filesystem::create_directories(scratch);
    const auto helper = scratch / "helper.sh";
    const QString real = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + "/QtWebEngineProcess";
    vorn::testing::write_file(helper, "#!/bin/sh\ndate +%s.%N >> '" + (scratch / "starts").string() + "'\n[ -e '" +
                                          (scratch / "broken").string() + "' ] && exit 1\nexec '" + real.toStdString() +
                                          "' \"$@\"\n");
    std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    vorn::prepare_browser_process();
    // After the launcher's own preparation, which removes both from the environment.
    setenv("QTWEBENGINEPROCESS_PATH", helper.c_str(), 1);
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1); // the engine runs without a zygote only so
    const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", ((flags ? std::string(flags) + " " : std::string()) + "--no-zygote").c_str(),
           1);
    vorn::GuardedApplication app(argc, argv);
    const int status = RUN_ALL_TESTS();
    std::filesystem::remove_all(scratch);
    return status;
}
