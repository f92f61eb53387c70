// The profile's lock on Windows: launcher.lock opened with no sharing, which the system lets go
// when the process ends, however it ends.
#include "platform/windows_api.h"

#include "host/profile_lock.h"

#include "platform/windows_text.h"

namespace vorn {
namespace {

std::string quoted(const std::filesystem::path& path) {
    return "'" + windows::utf8(path.native()) + "'";
}

std::string message_of(DWORD code) {
    std::string message = windows::system_message(code);
    while (!message.empty() && (message.back() == '.' || message.back() == ' ')) {
        message.pop_back();
    }
    return message;
}

} // namespace

ProfileLock::ProfileLock(const std::filesystem::path& file) noexcept {
    try {
        std::error_code error;
        std::filesystem::create_directories(file.parent_path(), error);
        if (error) {
            cause_ = "cannot make the folder " + quoted(file.parent_path()) + ": " + error.message();
            return;
        }
        // No sharing at all: a second open fails with a sharing violation while this one lives.
        // A link or other reparse point is opened itself, never followed.
        const HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            if (code == ERROR_SHARING_VIOLATION) {
                state_ = LockState::held;
            } else {
                cause_ = "cannot open " + quoted(file) + ": " + message_of(code);
            }
            return;
        }
        if (GetFileType(handle) != FILE_TYPE_DISK) {
            CloseHandle(handle);
            cause_ = quoted(file) + " is not a regular file";
            return;
        }
        handle_ = reinterpret_cast<std::intptr_t>(handle);
        state_ = LockState::taken;
    } catch (...) {
        cause_ = "out of memory";
    }
}

ProfileLock::~ProfileLock() {
    if (handle_ != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
    }
}

} // namespace vorn
