#include "host/engine_refusals.h"

#include "host/portal_rules.h"

#include <QUrl>

#include <array>

namespace vorn {
namespace {

// How the engine words its refusals; the address follows the prefix.
constexpr std::array REFUSAL_PREFIXES = {
    "Not allowed to load local resource: ",
    "Not allowed to navigate top frame to data URL: ",
    "Not allowed to navigate top frame to filesystem URL: ",
};

} // namespace

std::string RefusalLines::closing(long long left_out) {
    return "[VORN] Refused " + std::to_string(left_out) + " more requests of that page; their lines were left out.";
}

bool EngineRefusals::on_console_message(QWebEnginePage::JavaScriptConsoleMessageLevel level, const QString& message) {
    if (level != QWebEnginePage::ErrorMessageLevel) {
        return false;
    }
    for (const char* prefix : REFUSAL_PREFIXES) {
        if (!message.startsWith(QLatin1String(prefix))) {
            continue;
        }
        // Only the scheme is shown, as for every refusal; a page can write such a message itself,
        // so the lines are bounded.
        const QUrl url(message.mid(static_cast<qsizetype>(std::char_traits<char>::length(prefix))).left(64));
        lines_.line("[VORN] Refused an address with the scheme " + scheme_shown(url));
        return true;
    }
    return false;
}

} // namespace vorn
