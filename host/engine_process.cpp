#include "host/engine_process.h"

#include "host/engine_log.h"
#include "platform/environment.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>

namespace vorn {
namespace {

// The engine's variables that touch security, the network or what the engine loads, removed
// before it reads them. Left to the environment: QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY and
// QTWEBENGINE_DISABLE_GPU_THREAD, which change neither.
constexpr std::array REMOVED_ENGINE_VARIABLES{"QTWEBENGINE_CHROMIUM_FLAGS",   "QTWEBENGINE_DISABLE_SANDBOX",
                                              "QTWEBENGINE_REMOTE_DEBUGGING", "QTWEBENGINEPROCESS_PATH",
                                              "QTWEBENGINE_RESOURCES_PATH",   "QTWEBENGINE_LOCALES_PATH",
                                              "QTWEBENGINE_DICTIONARIES_PATH"};

// Qt's shader cache would go into the cache folder of every Qt program, where nothing tells the
// launcher's files from theirs: it is off (the window's few shaders are made at each start).
// Mesa's goes into the launcher's own cache folder, which a purge removes, unless the user has
// put it somewhere. Before the engine and its GPU process start, which inherit it.
void keep_shader_caches_in_own_folder() {
    QCoreApplication::setAttribute(Qt::AA_DisableShaderDiskCache);
    if (std::getenv("MESA_SHADER_CACHE_DIR") == nullptr && std::getenv("MESA_GLSL_CACHE_DIR") == nullptr) {
        // Mesa makes only the last folder of the path, and says so on the error stream when it cannot.
        const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
        if (!cache.isEmpty() && QDir().mkpath(cache)) {
            platform::set_variable("MESA_SHADER_CACHE_DIR", cache.toStdString());
        }
    }
}

} // namespace

bool browser_sandbox_off() {
    return platform::runs_as_root();
}

void prepare_browser_process() {
    platform::keep_heap_small();
    show_qt_messages_as_console_lines();
    quiet_engine_log();
    // The program takes no configuration: engine flags from the environment could turn off web
    // security or the sandbox, reroute names and proxies, open developer tools or swap the
    // engine's helper program.
    for (const char* name : REMOVED_ENGINE_VARIABLES) {
        platform::unset_variable(name);
    }
    // Chromium will not start as root with its sandbox; only then is it turned off.
    if (browser_sandbox_off()) {
        platform::set_variable("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    std::string engine_flags = engine_log_flags();
    // The offscreen platform (tests, a machine with no display) has no GPU to offer; asking for
    // none keeps the engine from trying.
    const char* platform_name = std::getenv("QT_QPA_PLATFORM");
    if (platform_name != nullptr && std::string_view(platform_name).starts_with("offscreen")) {
        engine_flags.append(engine_flags.empty() ? "" : " ").append("--disable-gpu");
    }
    if (!engine_flags.empty()) {
        platform::set_variable("QTWEBENGINE_CHROMIUM_FLAGS", engine_flags);
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QCoreApplication::setApplicationName("vornhald-launcher");
    QCoreApplication::setOrganizationName("");
    keep_shader_caches_in_own_folder();
}

} // namespace vorn
