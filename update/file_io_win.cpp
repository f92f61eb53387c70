// Windows file writing for the client file: WriteFile loops, FlushFileBuffers before close and
// MoveFileExW to replace, all on wide paths so that any folder name and depth works.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "update/file_io.h"

#include "platform/windows_text.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace vorn {
namespace {

HANDLE as_handle(std::intptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}

// "...on the disk." reads better before ": 'path'" without its period.
std::string system_message(DWORD code) {
    std::string message = windows::system_message(code);
    while (!message.empty() && message.back() == '.') {
        message.pop_back();
    }
    return message;
}

// Same shape as the POSIX version: "<system message>: '<path>'".
Error os_error(DWORD code, const std::filesystem::path& path) {
    return {"OSError", system_message(code) + ": '" + windows::utf8(path.native()) + "'"};
}

// Plain paths stop at MAX_PATH unless the machine opted in to long paths. The \\?\ form has no
// such limit but is taken literally, so it gets the full, normalised path.
std::wstring win32_path(const std::filesystem::path& path) {
    const std::wstring& given = path.native();
    if (given.starts_with(L"\\\\?\\") || given.starts_with(L"\\\\.\\")) {
        return given;
    }
    std::wstring full(std::max<DWORD>(GetFullPathNameW(given.c_str(), 0, nullptr, nullptr), 1), L'\0');
    const DWORD length = GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size() || length < MAX_PATH) {
        return given;
    }
    full.resize(length);
    return full.starts_with(L"\\\\") ? L"\\\\?\\UNC\\" + full.substr(2) : L"\\\\?\\" + full;
}

} // namespace

std::expected<OutputFile, Error> OutputFile::create(const std::filesystem::path& path) {
    const HANDLE handle =
        CreateFileW(win32_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::unexpected(os_error(GetLastError(), path));
    }
    return OutputFile(path, reinterpret_cast<std::intptr_t>(handle));
}

void OutputFile::close_quietly() noexcept {
    if (handle_ != -1) {
        CloseHandle(as_handle(handle_));
        handle_ = -1;
    }
}

std::expected<void, Error> OutputFile::write(std::span<const std::byte> bytes) {
    if (handle_ == -1) {
        return std::unexpected(os_error(ERROR_INVALID_HANDLE, path_));
    }
    while (!bytes.empty()) {
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(as_handle(handle_), bytes.data(), chunk, &written, nullptr)) {
            return std::unexpected(os_error(GetLastError(), path_));
        }
        if (written == 0) {
            return std::unexpected(os_error(ERROR_WRITE_FAULT, path_));
        }
        bytes = bytes.subspan(written);
    }
    return {};
}

std::expected<void, Error> OutputFile::sync_and_close() {
    if (handle_ == -1) {
        return std::unexpected(os_error(ERROR_INVALID_HANDLE, path_));
    }
    const HANDLE handle = as_handle(handle_);
    handle_ = -1;
    const bool flushed = FlushFileBuffers(handle) != 0;
    const DWORD flush_error = GetLastError();
    if (!CloseHandle(handle) && flushed) {
        return std::unexpected(os_error(GetLastError(), path_));
    }
    if (!flushed) {
        return std::unexpected(os_error(flush_error, path_));
    }
    return {};
}

std::expected<void, Error> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Write-through: the call returns only once the new directory entry is on the disk.
    if (!MoveFileExW(win32_path(from).c_str(), win32_path(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return std::unexpected(os_error(GetLastError(), to));
    }
    return {};
}

} // namespace vorn
