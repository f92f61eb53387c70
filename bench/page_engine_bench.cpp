// The page script in the launcher's own engine and script world: the real portal window (profile,
// bridge, isolated world), offscreen, on the stand-in portal. Prints one JSON object of samples in
// milliseconds, for bench/page_bench.mjs:
//   none, typical, long: one run of the host's page text (the script wrapped with the notice),
//     timed inside the isolated world around its evaluation, one fresh load per sample;
//   click: from Play's click (sent from the isolated world) to the bridge handing over the address.
//   page_engine_bench PORTAL_URL RUNS
#include "host/engine_process.h"
#include "host/inject.h"
#include "host/window.h"
#include "tests/support/page.h"

#include <QApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

using namespace vorn;
using vorn::testing::run_js;
using Clock = std::chrono::steady_clock;

// The same notices as the Chromium side of the benchmark.
Notice typical_notice() {
    std::string content;
    for (int i = 1; i <= 8; ++i) {
        content +=
            (i > 1 ? "<br>" : "") + ("Line " + std::to_string(i)) + " of this week's news: servers restart at noon.";
    }
    return {"Game Update", content};
}

Notice long_notice() {
    std::string content;
    for (int i = 1; i <= 30; ++i) {
        content += (i > 1 ? "<br>" : "") + ("Line " + std::to_string(i)) +
                   ": the <b>winter festival</b> starts on <font color=\"red\">Friday</font>.";
    }
    return {"Game Update", content};
}

bool wait_for(const std::function<bool()>& done, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (Clock::now() > deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void load(QWebEnginePage* page, const QString& address) {
    bool finished = false;
    auto connection = QObject::connect(page, &QWebEnginePage::loadFinished, [&](bool) { finished = true; });
    page->setUrl(QUrl(address));
    const bool ok = wait_for([&] { return finished; }, 15000);
    QObject::disconnect(connection);
    if (!ok) {
        throw std::runtime_error("the page did not load");
    }
}

QString js_string(const std::string& text) {
    return QString::fromUtf8(QJsonDocument(QJsonArray{QString::fromStdString(text)}).toJson(QJsonDocument::Compact))
        .mid(1)
        .chopped(1);
}

} // namespace

int run(int argc, char** argv);

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "page_engine_bench: %s\n", error.what());
        return 1;
    }
}

int run(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PORTAL_URL RUNS\n", argv[0]);
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 1);
    prepare_browser_process();
    const QString portal = QString::fromUtf8(argv[1]);
    const int runs = std::atoi(argv[2]);
    static int app_argc = 1;
    static char name[] = "page_engine_bench";
    static char* app_argv[] = {name, nullptr};
    QTemporaryDir profile; // outlives the application, whose engine ends only with it
    QApplication app(app_argc, app_argv);
    app.setQuitOnLastWindowClosed(false);
    std::optional<Clock::time_point> handed_over;
    PortalWindow window({.first_address = portal.toStdString(),
                         .default_base_uri = portal.toStdString(),
                         .opener = [&](const std::string&) -> std::expected<void, std::string> {
                             handed_over = Clock::now();
                             return {};
                         },
                         .portal_origins = {portal.toStdString()},
                         .storage_dir = (profile.path() + "/storage").toStdString(),
                         .cache_dir = (profile.path() + "/cache").toStdString()},
                        std::nullopt);
    // The bench runs the page text itself, at its own times, instead of the page-load hook.
    QObject::disconnect(window.view(), &QWebEngineView::loadFinished, nullptr, nullptr);
    window.view()->show();
    QWebEnginePage* page = window.page();

    const PageScriptSettings page_settings{.portal_origins = {portal.toStdString()}};
    QJsonObject samples;
    const std::pair<const char*, std::optional<Notice>> kinds[] = {
        {"none", std::nullopt}, {"typical", typical_notice()}, {"long", long_notice()}};
    for (const auto& [kind, notice] : kinds) {
        const QString timed =
            "(function () { var text = " + js_string(page_script(page_settings, notice)) +
            "; var start = performance.now(); (0, eval)(text); return performance.now() - start; })()";
        QJsonArray times;
        for (int i = 0; i < runs; ++i) {
            load(page, portal + "/");
            times.append(run_js(page, timed).toDouble());
        }
        samples[kind] = times;
    }

    load(page, portal + "/");
    // Logged in, so that the play-now answer carries a token.
    run_js(page, "var login = new XMLHttpRequest(); login.open('POST', '/login', false); login.send(); login.status");
    const QString script = QString::fromStdString(page_script(page_settings, std::nullopt));
    QJsonArray clicks;
    for (int i = 0; i < runs; ++i) {
        load(page, portal + "/");
        run_js(page, script);
        if (!wait_for([&] { return run_js(page, "!!document.getElementById('vorn-flash-launcher-button')").toBool(); },
                      5000)) {
            throw std::runtime_error("no Play button");
        }
        handed_over.reset();
        const auto clicked = Clock::now();
        page->runJavaScript("document.getElementById('vorn-flash-launcher-button').click()",
                            QWebEngineScript::ApplicationWorld);
        if (!wait_for([&] { return handed_over.has_value(); }, 10000)) {
            throw std::runtime_error("Play never reached the bridge");
        }
        clicks.append(std::chrono::duration<double, std::milli>(*handed_over - clicked).count());
    }
    samples["click"] = clicks;
    std::printf("%s\n", QJsonDocument(samples).toJson(QJsonDocument::Compact).constData());
    return 0;
}
