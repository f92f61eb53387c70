// The scripts that the launcher adds to a page: all in its own script world, where the page's
// scripts cannot reach them, as each main-frame document starts.
#pragma once

#include <QString>
#include <QWebEngineScript>

namespace vorn {

// A script of the launcher's, named so that the page's script collection tells them apart.
QWebEngineScript launcher_script(const QString& name, const QString& source);

// The text of a script in the program's resources (":/..."); throws when it cannot be read.
QString script_resource(const QString& path);

} // namespace vorn
