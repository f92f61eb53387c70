#include "host/engine_log.h"

#include <QLoggingCategory>
#include <QString>
#include <QtGlobal>

#include <array>

namespace vorn {
namespace {

// Warnings about nothing a player can change: a missing runtime folder (Qt makes one of its own),
// the engine drawing without OpenGL, and a deprecation in the engine's own error page.
constexpr std::array FALLBACK_WARNINGS{
    "QStandardPaths: XDG_RUNTIME_DIR not set",
    "WebEngineContext used before QtWebEngineCore::initialize() or OpenGL context creation failed.",
    "No suitable graphics backend found",
    "crbug/1173575, non-JS module files deprecated.",
};

QtMessageHandler qt_handler = nullptr;
bool player_rules = false;

void filter(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const bool runtime_folder = message.startsWith(QLatin1String(FALLBACK_WARNINGS[0]));
    bool fallback = false;
    for (const char* known : FALLBACK_WARNINGS) {
        fallback = fallback || message.startsWith(QLatin1String(known));
    }
    if (runtime_folder || (fallback && !player_rules)) {
        return;
    }
    qt_handler(type, context, message);
}

} // namespace

std::string engine_log_flags() {
    return qEnvironmentVariableIsSet("QT_LOGGING_RULES") ? "" : "--log-level=3";
}

void quiet_engine_log() {
    player_rules = qEnvironmentVariableIsSet("QT_LOGGING_RULES");
    // Rules set here give way to the environment's, so a player's rules still win. The pages'
    // console messages come under "js": every page writes there, ads included, and as often as it
    // likes; the launcher's own page script says on the console what the player needs to know.
    QLoggingCategory::setFilterRules(
        QStringLiteral("*.debug=false\n*.info=false\njs.warning=false\njs.critical=false"));
    if (qt_handler == nullptr) {
        qt_handler = qInstallMessageHandler(filter);
    }
}

} // namespace vorn
