// The main() of the tests that run the real window: the engine prepared as the launcher prepares
// it, with the GPU off. Offscreen on a 1920x1080 screen (which holds the window's first size),
// unless the test runs on an X server of its own (VORN_TEST_ON_X_SERVER, through with_xvfb.sh).
#include "host/engine_process.h"
#include "tests/support/standin.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
    std::filesystem::path screens;
    if (VORN_TEST_ON_X_SERVER && std::getenv("DISPLAY") != nullptr) {
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else if (VORN_TEST_ON_X_SERVER) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1); // its cases skip themselves
    } else {
        screens = std::filesystem::temp_directory_path() / ("vorn-screens-" + std::to_string(getpid()) + ".json");
        vorn::testing::write_file(screens,
                                  R"({"screens": [{"name": "test", "x": 0, "y": 0, "width": 1920, "height": 1080,
        "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens.string()).c_str(), 0);
    }
    vorn::prepare_browser_process();
    int status = 0;
    {
        QApplication app(argc, argv);
        status = RUN_ALL_TESTS();
    }
    if (!screens.empty()) {
        std::filesystem::remove(screens);
    }
    return status;
}
