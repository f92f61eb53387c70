/*
 * Turns down a page's requests from handlers that the constructor connects to the page's signals;
 * the object itself keeps no state. From Qt 6.8 on a request arrives as a permission object that
 * is denied directly, before that as an origin and a feature answered through the page, and the
 * preprocessor picks one of the two paths. The page is both sender and context of each connection,
 * so the handlers go with it, while `lines` is captured by reference and must outlive their calls.
 */
#include "host/permissions.h"

#include "platform/boundary.h"

#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEnginePage>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QtGlobal>
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
#include <QWebEnginePermission>
#endif

#include <string>

namespace vorn {
namespace {

// Bounded per document like every refusal line: a page may ask again and again.
void log_refusal(RefusalLines& lines, const char* what) {
    lines.line(std::string("[VORN] Refused a page's request for ") + what + ".");
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
// Serves the console line alone and decides nothing. Related types share a name:
// MediaVideoCapture, for example, ends as "Refused a page's request for camera or microphone."
const char* permission_name(QWebEnginePermission::PermissionType type) {
    switch (type) {
    case QWebEnginePermission::PermissionType::Notifications:
        return "notifications";
    case QWebEnginePermission::PermissionType::Geolocation:
        return "location";
    case QWebEnginePermission::PermissionType::MediaAudioCapture:
    case QWebEnginePermission::PermissionType::MediaVideoCapture:
    case QWebEnginePermission::PermissionType::MediaAudioVideoCapture:
        return "camera or microphone";
    case QWebEnginePermission::PermissionType::DesktopVideoCapture:
    case QWebEnginePermission::PermissionType::DesktopAudioVideoCapture:
        return "screen capture";
    case QWebEnginePermission::PermissionType::MouseLock:
        return "mouse lock";
    // Also takes in types that a later Qt adds: they are still denied, just without a name of
    // their own.
    default:
        return "another permission";
    }
}
#else
// Keep the words the same as in permission_name, so that the console reads alike with either Qt.
const char* feature_name(QWebEnginePage::Feature feature) {
    switch (feature) {
    case QWebEnginePage::Notifications:
        return "notifications";
    case QWebEnginePage::Geolocation:
        return "location";
    case QWebEnginePage::MediaAudioCapture:
    case QWebEnginePage::MediaVideoCapture:
    case QWebEnginePage::MediaAudioVideoCapture:
        return "camera or microphone";
    case QWebEnginePage::DesktopVideoCapture:
    case QWebEnginePage::DesktopAudioVideoCapture:
        return "screen capture";
    case QWebEnginePage::MouseLock:
        return "mouse lock";
    default:
        return "another permission";
    }
}
#endif

} // namespace

PermissionRefusal::PermissionRefusal(QWebEnginePage* page, RefusalLines& lines) {
    // An unanswered request would leave the page's promise pending for good: answer at once.
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    QObject::connect(page, &QWebEnginePage::permissionRequested, page,
                     guard("a permission request", [&lines](QWebEnginePermission permission) {
                         log_refusal(lines, permission_name(permission.permissionType()));
                         permission.deny();
                     }));
#else
    QObject::connect(page, &QWebEnginePage::featurePermissionRequested, page,
                     guard("a permission request", [page, &lines](const QUrl& origin, QWebEnginePage::Feature feature) {
                         log_refusal(lines, feature_name(feature));
                         // The answer must carry the same origin and feature as the request, since
                         // here the page matches the two up.
                         page->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
                     }));
#endif
    // From here on requests are rejected without a console line, and the code is the same for both
    // Qt branches.
    QObject::connect(
        page, &QWebEnginePage::registerProtocolHandlerRequested, page,
        guard("a permission request", [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); }));
    QObject::connect(
        page, &QWebEnginePage::fileSystemAccessRequested, page,
        guard("a permission request", [](QWebEngineFileSystemAccessRequest request) { request.reject(); }));
    QObject::connect(page, &QWebEnginePage::fullScreenRequested, page,
                     guard("a permission request", [](QWebEngineFullScreenRequest request) { request.reject(); }));
}

} // namespace vorn
