/*
 * Builds the launcher's page scripts and reads their text from resources.
 */
#include "host/launcher_script.h"

#include <QFile>

#include <stdexcept>

namespace vorn {

QWebEngineScript launcher_script(const QString& name, const QString& source) {
    QWebEngineScript result;
    result.setName(name);
    result.setSourceCode(source);
    result.setWorldId(QWebEngineScript::ApplicationWorld);
    // Runs before the page's own scripts, when there is no DOM to work on yet.
    result.setInjectionPoint(QWebEngineScript::DocumentCreation);
    result.setRunsOnSubFrames(false);
    return result;
}

QString script_resource(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read " + path.toStdString());
    }
    // An empty file gives an empty string, not an exception.
    return QString::fromUtf8(file.readAll());
}

} // namespace vorn
