// Reads the page script bundle from the program's resources, where the build put it.
#include "host/inject_script.h"

#include <QFile>

#include <stdexcept>
#include <string>

namespace vorn {

std::string_view page_bundle() {
    static const std::string bundle = [] {
        QFile file(QStringLiteral(":/vorn/page/inject.js"));
        if (!file.open(QIODevice::ReadOnly)) {
            throw std::runtime_error("the page script is missing from the program's resources");
        }
        return file.readAll().toStdString();
    }();
    return bundle;
}

} // namespace vorn
