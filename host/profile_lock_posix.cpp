// The profile's lock on POSIX: flock(2) on launcher.lock, which ends with the process.
#include "host/profile_lock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn {
namespace {

bool absolute_variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '/';
}

std::string quoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

std::string open_failure(int error, const std::filesystem::path& file) {
    if (error == ELOOP) {
        return quoted(file) + " is a symbolic link";
    }
    return "cannot open " + quoted(file) + ": " + std::strerror(error);
}

} // namespace

ProfileLock::ProfileLock(const std::filesystem::path& file) noexcept {
    try {
        // With neither, the per-user data place is made from the root folder: no player's own.
        if (!absolute_variable("HOME") && !absolute_variable("XDG_DATA_HOME")) {
            cause_ = "HOME is not set";
            return;
        }
        std::error_code error;
        std::filesystem::create_directories(file.parent_path(), error);
        if (error) {
            cause_ = "cannot make the folder " + quoted(file.parent_path()) + ": " + error.message();
            return;
        }
        // Never through a link; O_NONBLOCK so that a pipe put there cannot hold the open.
        constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
        int fd = ::open(file.c_str(), O_RDWR | O_CREAT | flags, 0600);
        int open_error = errno;
        if (fd < 0 && (open_error == EACCES || open_error == EROFS)) {
            // A file that is there already locks as well read-only, in a read-only home too.
            fd = ::open(file.c_str(), O_RDONLY | flags);
            if (fd < 0 && errno != ENOENT) {
                open_error = errno;
            }
        }
        if (fd < 0) {
            cause_ = open_failure(open_error, file);
            return;
        }
        struct stat status {};
        if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            ::close(fd);
            cause_ = quoted(file) + " is not a regular file";
            return;
        }
        int locked = 0;
        do {
            locked = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            const int lock_error = errno;
            ::close(fd);
            if (lock_error == EWOULDBLOCK) {
                state_ = LockState::held;
            } else {
                cause_ = "cannot lock " + quoted(file) + ": " + std::strerror(lock_error);
            }
            return;
        }
        handle_ = fd;
        state_ = LockState::taken;
    } catch (...) {
        cause_ = "out of memory";
    }
}

ProfileLock::~ProfileLock() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
    }
}

} // namespace vorn
