// The profile's lock, held by the operating system for as long as the process keeps the file
// open: flock(2) on POSIX, a file opened without sharing on Windows. What the file holds never
// matters, so an empty one, one of a killed launcher or one written on another machine is taken.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace vorn {

enum class LockState { taken, held, failed };

class ProfileLock {
public:
    // Makes the file's folder when it is missing. Never throws.
    explicit ProfileLock(const std::filesystem::path& file) noexcept;
    ~ProfileLock();
    ProfileLock(const ProfileLock&) = delete;
    ProfileLock& operator=(const ProfileLock&) = delete;

    // `held`: another live process has the lock. `failed`: it could not be asked at all.
    LockState state() const { return state_; }
    // Why it failed, naming the path, for the console; empty otherwise.
    const std::string& cause() const { return cause_; }

private:
    std::intptr_t handle_ = -1; // file descriptor, or HANDLE on Windows
    LockState state_ = LockState::failed;
    std::string cause_;
};

} // namespace vorn
