// Windows file writing for the client file: WriteFile loops, FlushFileBuffers, and the rename and
// the removal made through the open handle, all on wide paths so that any folder name and depth
// works. The lock is the share mode: the file is opened with no sharing from its creation on, and
// a rename or removal through the handle moves the very file held, whatever its name names now.
#include "platform/windows_api.h"

#include "update/file_io.h"

#include "platform/windows_text.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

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

// A device such as a pipe (\\.\...) is opened as it is: it has no leftover and is never new.
bool is_device(const std::filesystem::path& path) {
    return path.native().starts_with(L"\\\\.\\");
}

bool delete_on_close(HANDLE handle) {
    FILE_DISPOSITION_INFO info{};
    info.DeleteFile = TRUE;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &info, sizeof info) != 0;
}

} // namespace

Error in_use_error(const std::filesystem::path& path) {
    return {std::string(IN_USE_KIND), "another process holds '" + windows::utf8(path.native()) + "'"};
}

std::expected<Leftover, Error> remove_leftover(const std::filesystem::path& path) {
    if (is_device(path)) {
        return Leftover::none;
    }
    // No sharing, so this fails while another process holds the file. A link or other reparse
    // point is opened itself, never its target; backup semantics let a folder open too.
    const HANDLE handle = CreateFileW(win32_path(path).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return Leftover::none;
        }
        if (error == ERROR_SHARING_VIOLATION) {
            return Leftover::in_use;
        }
        return std::unexpected(os_error(error, path));
    }
    const bool marked = delete_on_close(handle);
    const DWORD error = GetLastError();
    CloseHandle(handle);
    if (!marked) {
        return std::unexpected(os_error(error, path));
    }
    return Leftover::removed;
}

std::expected<OutputFile, Error> OutputFile::create_new(const std::filesystem::path& path) {
    // CREATE_NEW never opens what another launcher made meanwhile; no sharing is the lock.
    const HANDLE handle =
        CreateFileW(win32_path(path).c_str(), GENERIC_WRITE | (is_device(path) ? 0 : DELETE), 0, nullptr,
                    is_device(path) ? OPEN_EXISTING : CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS || error == ERROR_SHARING_VIOLATION) {
            return std::unexpected(in_use_error(path));
        }
        return std::unexpected(os_error(error, path));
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

std::expected<void, Error> OutputFile::commit(const std::filesystem::path& target) {
    if (handle_ == -1) {
        return std::unexpected(os_error(ERROR_INVALID_HANDLE, path_));
    }
    const HANDLE handle = as_handle(handle_);
    if (!FlushFileBuffers(handle)) {
        return std::unexpected(os_error(GetLastError(), path_));
    }
    std::error_code ignored;
    const std::wstring name = win32_path(std::filesystem::absolute(target, ignored));
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, name.c_str(), name.size() * sizeof(wchar_t));
    if (!SetFileInformationByHandle(handle, FileRenameInfo, info, static_cast<DWORD>(buffer.size()))) {
        return std::unexpected(os_error(GetLastError(), target));
    }
    // The new directory entry on the disk too, before the file counts as in place.
    FlushFileBuffers(handle);
    close_quietly();
    return {};
}

void OutputFile::discard() noexcept {
    if (handle_ != -1) {
        delete_on_close(as_handle(handle_));
        close_quietly();
    }
}

} // namespace vorn
