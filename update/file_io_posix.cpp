// POSIX file writing for the client file: write(2) loops, fsync, rename(2) to replace. The lock is
// flock(2) on the file itself; since rename(2) takes a path, the path is checked to still name the
// locked file before it is renamed or removed.
#include "update/file_io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn {
namespace {

Error os_error(int number, const std::filesystem::path& path) {
    return {"OSError", std::string(std::strerror(number)) + ": '" + path.string() + "'"};
}

// Whether `path` names the very file open as `fd` (and not a link, nor a file put there since).
bool names(const std::filesystem::path& path, int fd) {
    struct stat at_path {};
    struct stat open_file {};
    return ::lstat(path.c_str(), &at_path) == 0 && ::fstat(fd, &open_file) == 0 && at_path.st_dev == open_file.st_dev &&
           at_path.st_ino == open_file.st_ino;
}

// 0, or the errno of the failure: EWOULDBLOCK while another process holds the lock, ENOLCK where
// the file system has none.
int lock(int fd) {
    int result = 0;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

std::expected<Leftover, Error> unlink_leftover(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) == 0) {
        return Leftover::removed;
    }
    return errno == ENOENT ? std::expected<Leftover, Error>(Leftover::none) : std::unexpected(os_error(errno, path));
}

// Puts `from` in the place of `to` with one rename that replaces an existing file, and makes the
// new directory entry durable.
std::expected<void, Error> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return std::unexpected(os_error(errno, to));
    }
    const int dir =
        ::open(to.parent_path().empty() ? "." : to.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

} // namespace

Error in_use_error(const std::filesystem::path& path) {
    return {std::string(IN_USE_KIND), "another process holds '" + path.string() + "'"};
}

std::expected<Leftover, Error> remove_leftover(const std::filesystem::path& path) {
    // O_NONBLOCK: a pipe put at the path must not hold the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            return Leftover::none;
        }
        // A link (ELOOP), another user's file that this one may not read, or something else that
        // cannot be opened: no launcher of this user holds it, and unlink(2) removes a link
        // itself. Whether another user may be kept from it is the folder's to say.
        return unlink_leftover(path);
    }
    const int lock_error = lock(fd);
    if (lock_error == EWOULDBLOCK) {
        ::close(fd);
        return Leftover::in_use;
    }
    if (lock_error != 0 && lock_error != ENOLCK) {
        ::close(fd);
        return std::unexpected(os_error(lock_error, path));
    }
    // Its holder may have renamed it into place between the open and the lock.
    if (!names(path, fd)) {
        ::close(fd);
        return Leftover::in_use;
    }
    // Without locks nothing tells a live download from a dead one: a leftover of a killed run
    // must not stay for good, so it goes.
    auto removed = unlink_leftover(path);
    ::close(fd);
    return removed;
}

std::expected<OutputFile, Error> OutputFile::create_new(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return std::unexpected(errno == EEXIST ? in_use_error(path) : os_error(errno, path));
    }
    const int lock_error = lock(fd);
    if (lock_error != 0 && lock_error != EWOULDBLOCK && lock_error != ENOLCK) {
        ::unlink(path.c_str());
        ::close(fd);
        return std::unexpected(os_error(lock_error, path));
    }
    // Between the open and the lock another launcher may have taken the new file for a stale one
    // and removed it (and holds it while it does); then the path is not ours any more.
    if (lock_error == EWOULDBLOCK || !names(path, fd)) {
        ::close(fd);
        return std::unexpected(in_use_error(path));
    }
    return OutputFile(path, fd, lock_error == 0);
}

void OutputFile::close_quietly() noexcept {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
        handle_ = -1;
    }
}

std::expected<void, Error> OutputFile::write(std::span<const std::byte> bytes) {
#if defined(__linux__)
    const off_t start = ::lseek(static_cast<int>(handle_), 0, SEEK_CUR);
    const auto length = static_cast<off_t>(bytes.size());
#endif
    while (!bytes.empty()) {
        const auto written = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(os_error(errno, path_));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
#if defined(__linux__)
    // Start writing this piece to the disk now, while the next one downloads, so that the
    // final fsync does not have the whole file left to write.
    if (start >= 0) {
        ::sync_file_range(static_cast<int>(handle_), start, length, SYNC_FILE_RANGE_WRITE);
    }
#endif
    return {};
}

std::expected<void, Error> OutputFile::commit(const std::filesystem::path& target) {
    if (handle_ < 0) {
        return std::unexpected(os_error(EBADF, path_));
    }
    const int fd = static_cast<int>(handle_);
    if (::fsync(fd) != 0) {
        return std::unexpected(os_error(errno, path_));
    }
    if (!names(path_, fd)) {
        return std::unexpected(in_use_error(path_));
    }
    if (auto replaced = replace_file(path_, target); !replaced) {
        return replaced;
    }
    // The data is on the disk and in place already: a failing close changes nothing.
    close_quietly();
    return {};
}

void OutputFile::discard() noexcept {
    if (handle_ >= 0) {
        if (names(path_, static_cast<int>(handle_))) {
            ::unlink(path_.c_str());
        }
        close_quietly();
    }
}

} // namespace vorn
