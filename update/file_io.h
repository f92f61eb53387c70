// Binary file writing and replacing for the client file, with the durability the download needs:
// data flushed to the disk before the file is put in place, and one rename that replaces the old
// file atomically. Platform versions live in file_io_posix.cpp and file_io_win.cpp.
#pragma once

#include "update/error.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

namespace vorn {

class OutputFile {
public:
    // Creates the file for binary writing, emptying it if it exists.
    static std::expected<OutputFile, Error> create(const std::filesystem::path& path);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile(); // closes without syncing if still open

    // Writes all bytes or fails (disk full, file too large, I/O error).
    std::expected<void, Error> write(std::span<const std::byte> bytes);
    // Flushes the data to the disk and closes the file.
    std::expected<void, Error> sync_and_close();

private:
    OutputFile(std::filesystem::path path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}
    void close_quietly() noexcept;

    std::filesystem::path path_;
    std::intptr_t handle_ = -1; // file descriptor, or HANDLE on Windows
};

// Puts `from` in the place of `to` with one rename that replaces an existing file.
std::expected<void, Error> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace vorn
