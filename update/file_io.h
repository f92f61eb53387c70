// Binary file writing and replacing for the client file, with the durability the download needs:
// data flushed to the disk before the file is put in place, and one rename that replaces the old
// file atomically. Platform versions live in file_io_posix.cpp and file_io_win.cpp.
//
// A temporary file is always made fresh and held under an exclusive lock (flock on POSIX, the
// share mode on Windows) from its creation until it is renamed or removed, so that two launchers
// in one folder never write into one file. A path is removed or renamed only by the holder of the
// file at it, and no path that the program did not make is followed. Where the file system has
// no locks, the file is written unlocked (see locked()).
#pragma once

#include "update/error.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>

namespace vorn {

// The kind of the error when another process holds the file.
inline constexpr std::string_view IN_USE_KIND = "FileInUse";
// That error for `path`, which names it as the platform spells paths.
Error in_use_error(const std::filesystem::path& path);

enum class Leftover { none, removed, in_use };

// Removes what stands at a temporary file's path (a file, a link, a pipe) unless another process
// holds its lock; a link is removed itself, never followed. One that this user may not open is
// removed when the folder lets it.
std::expected<Leftover, Error> remove_leftover(const std::filesystem::path& path);

class OutputFile {
public:
    // Removes a leftover at the path (see remove_leftover), then creates the file new and locks
    // it. Fails with IN_USE_KIND when another process holds the path.
    static std::expected<OutputFile, Error> create(const std::filesystem::path& path);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile(); // discards the file if it was not committed

    // False where the file system has no locks (ENOLCK): then nothing keeps a second launcher out.
    bool locked() const { return locked_; }
    // Writes all bytes or fails (disk full, file too large, I/O error).
    std::expected<void, Error> write(std::span<const std::byte> bytes);
    // Flushes the data to the disk, puts the file in the place of `target` with one rename that
    // replaces an existing file, still under the lock, and closes it.
    std::expected<void, Error> commit(const std::filesystem::path& target);
    // Removes the file, while it is still held, and closes it.
    void discard() noexcept;

private:
    // The platform's half of create(): makes the file new where no leftover stands, and locks it.
    static std::expected<OutputFile, Error> create_new(const std::filesystem::path& path);
    OutputFile(std::filesystem::path path, std::intptr_t handle, bool locked = true)
        : path_(std::move(path)), handle_(handle), locked_(locked) {}
    void close_quietly() noexcept;

    std::filesystem::path path_;
    std::intptr_t handle_ = -1; // file descriptor, or HANDLE on Windows
    bool locked_ = true;
};

} // namespace vorn
