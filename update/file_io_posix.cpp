// POSIX file writing for the client file: write(2) loops, fsync before close, rename(2) to replace.
#include "update/file_io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vorn {
namespace {

Error os_error(int number, const std::filesystem::path& path) {
    return {"OSError", std::string(std::strerror(number)) + ": '" + path.string() + "'"};
}

} // namespace

std::expected<OutputFile, Error> OutputFile::create(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return std::unexpected(os_error(errno, path));
    }
    return OutputFile(path, fd);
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

std::expected<void, Error> OutputFile::sync_and_close() {
    const int fd = static_cast<int>(handle_);
    handle_ = -1;
    const bool synced = ::fsync(fd) == 0;
    const int sync_error = errno;
    if (::close(fd) != 0 && synced) {
        return std::unexpected(os_error(errno, path_));
    }
    if (!synced) {
        return std::unexpected(os_error(sync_error, path_));
    }
    return {};
}

std::expected<void, Error> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return std::unexpected(os_error(errno, to));
    }
    // Make the new directory entry itself durable.
    const int dir =
        ::open(to.parent_path().empty() ? "." : to.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

} // namespace vorn
