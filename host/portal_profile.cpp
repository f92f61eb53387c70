#include "host/portal_profile.h"

#include <QNetworkProxyFactory>
#include <QStandardPaths>
#include <QWebEngineProfile>

namespace vorn {
namespace {

constexpr const char* PROFILE_NAME = "portal";

std::filesystem::path profile_place(const std::filesystem::path& given, QStandardPaths::StandardLocation base) {
    if (!given.empty()) {
        return given;
    }
    return std::filesystem::path(QStandardPaths::writableLocation(base).toStdWString()) / "profile";
}

} // namespace

std::filesystem::path profile_storage_place(const std::filesystem::path& given) {
    return profile_place(given, QStandardPaths::AppLocalDataLocation);
}

std::filesystem::path profile_cache_place(const std::filesystem::path& given) {
    return profile_place(given, QStandardPaths::CacheLocation);
}

std::unique_ptr<QWebEngineProfile> make_portal_profile(const std::filesystem::path& storage,
                                                       const std::filesystem::path& cache) {
    // The engine takes the system's proxy settings only when told so, and before its profile exists.
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    // A named profile on disk: Qt's default one keeps nothing. Session cookies are kept too, so
    // a portal login survives a restart.
    auto profile = std::make_unique<QWebEngineProfile>(PROFILE_NAME);
    profile->setPersistentStoragePath(QString::fromStdWString(storage.wstring()));
    profile->setCachePath(QString::fromStdWString(cache.wstring()));
    profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
    profile->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
    return profile;
}

} // namespace vorn
