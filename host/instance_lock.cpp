/*
 * Derives the profile's default folder, and locks a fixed file name inside whichever folder the
 * caller gives.
 */
#include "host/instance_lock.h"

#include <QStandardPaths>

namespace vorn {
namespace {

constexpr const char* LOCK_NAME = "launcher.lock";

} // namespace

std::filesystem::path default_profile_folder() {
    // Wide text keeps non-ASCII folder names intact on Windows.
    return std::filesystem::path(
               QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation).toStdWString()) /
           "profile";
}

InstanceLock::InstanceLock(const std::filesystem::path& profile_folder) : lock_(profile_folder / LOCK_NAME) {}

} // namespace vorn
