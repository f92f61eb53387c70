// One launcher per profile: the operating system's lock on a file in the profile's folder.
#pragma once

#include "host/profile_lock.h"

#include <filesystem>
#include <string>

namespace vorn {

// The browser profile's folder in the per-user application-data place (where the window keeps
// it when no other folder is given). Needs the application name set, not a QApplication.
std::filesystem::path default_profile_folder();

// Holds the profile's lock for as long as it lives. The lock of a launcher that ended, however it
// ended, is gone with it. Works before a QApplication exists.
class InstanceLock {
public:
    explicit InstanceLock(const std::filesystem::path& profile_folder);

    // `held` when another live launcher has the profile; `failed` (see cause()) when the lock
    // could not be asked for, and the run goes on without it.
    LockState state() const { return lock_.state(); }
    const std::string& cause() const { return lock_.cause(); }

private:
    ProfileLock lock_;
};

} // namespace vorn
