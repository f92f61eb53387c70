#include "host/engine_log.h"

#include "platform/console.h"

#include <QLoggingCategory>
#include <QString>
#include <QStringList>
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

// A message of several lines keeps them, the later ones indented, so that none can pass for a line
// of the launcher's own.
void show_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const QStringList lines = qFormatLogMessage(type, context, message).split(u'\n');
    qsizetype last = lines.size();
    while (last > 1 && lines[last - 1].trimmed().isEmpty()) {
        --last;
    }
    for (qsizetype i = 0; i < last; ++i) {
        console::error_line((i == 0 ? QString() : QStringLiteral("  ")).append(lines[i]).toStdString());
    }
}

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

void show_qt_messages_as_console_lines() {
    qInstallMessageHandler(show_message);
}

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
