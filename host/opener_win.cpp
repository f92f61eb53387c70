// The desktop opener on Windows: the scheme's registered program started with no inherited
// handle, or else the shell's own lookup with no dialogs, and messages of our own where the
// shell's codes would mislead.
#include "platform/windows_api.h"

#include <objbase.h>
#include <shellapi.h>

#include "host/opener.h"

#include "platform/windows_text.h"

#include <climits>
#include <cwchar>
#include <optional>
#include <string_view>

namespace vorn {
namespace {

using windows::system_message;
using windows::utf16;
using windows::utf8;

bool is_ascii_letter(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

// "vorn" for vorn://..., empty for anything without a scheme, including C:\ (a drive letter).
std::wstring scheme_of(std::wstring_view address) {
    const auto colon = address.find(L':');
    if (colon == std::wstring_view::npos || colon < 2 || !is_ascii_letter(address[0])) {
        return {};
    }
    for (const wchar_t c : address.substr(0, colon)) {
        if (!is_ascii_letter(c) && !(c >= L'0' && c <= L'9') && c != L'+' && c != L'-' && c != L'.') {
            return {};
        }
    }
    return std::wstring(address.substr(0, colon));
}

// The classes as HKEY_CLASSES_ROOT shows them on Windows: the user's own before the machine's, so
// that a game client installed without administrator rights counts. Both are read here by name:
// wine's HKEY_CLASSES_ROOT shows only the machine's.
std::wstring classes_key(const std::wstring& path) {
    return L"Software\\Classes\\" + path;
}
constexpr int CLASS_ROOTS = 2;
HKEY class_root(int index) {
    return index == 0 ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

// A scheme is registered where its class is marked as a URL protocol.
bool scheme_registered(const std::wstring& scheme) {
    for (int root = 0; root < CLASS_ROOTS; ++root) {
        if (RegGetValueW(class_root(root), classes_key(scheme).c_str(), L"URL Protocol", RRF_RT_ANY, nullptr, nullptr,
                         nullptr) == ERROR_SUCCESS) {
            return true;
        }
    }
    return false;
}

// The scheme's own open command, as registered (the user's before the machine's); nothing when
// the shell reaches its program another way (DelegateExecute, a COM handler), which only the shell
// can follow.
std::optional<std::wstring> open_command(const std::wstring& scheme) {
    const std::wstring key = classes_key(scheme + L"\\shell\\open\\command");
    for (int index = 0; index < CLASS_ROOTS; ++index) {
        const HKEY root = class_root(index);
        HKEY found = nullptr;
        if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE, &found) != ERROR_SUCCESS) {
            continue;
        }
        RegCloseKey(found);
        if (RegGetValueW(root, key.c_str(), L"DelegateExecute", RRF_RT_ANY, nullptr, nullptr, nullptr) ==
            ERROR_SUCCESS) {
            return std::nullopt;
        }
        DWORD size = 0;
        // RRF_RT_REG_SZ takes REG_EXPAND_SZ too, and expands it.
        if (RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS ||
            size < 2 * sizeof(wchar_t)) {
            return std::nullopt;
        }
        std::wstring command(size / sizeof(wchar_t), L'\0');
        if (RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, command.data(), &size) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        command.resize(wcsnlen(command.c_str(), command.size()));
        return command.empty() ? std::nullopt : std::optional(command);
    }
    return std::nullopt;
}

// Every '"' and every control character (C0, DEL and the C1 range) of the address as %XX of its
// UTF-8 bytes: the address then cannot end its argument on the registered program's command line,
// whichever parser that program follows. '%' itself stays, so "%22" already there is left alone.
std::string with_quotes_encoded(std::string_view address) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(address.size());
    const auto encode = [&](unsigned char byte) {
        encoded += '%';
        encoded += HEX[byte >> 4];
        encoded += HEX[byte & 0x0F];
    };
    for (std::size_t i = 0; i < address.size(); ++i) {
        const auto byte = static_cast<unsigned char>(address[i]);
        const auto next = i + 1 < address.size() ? static_cast<unsigned char>(address[i + 1]) : 0;
        if (byte < 0x20 || byte == 0x7F || byte == '"') {
            encode(byte);
        } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) { // U+0080 to U+009F
            encode(byte);
            encode(next);
            ++i;
        } else {
            encoded += static_cast<char>(byte);
        }
    }
    return encoded;
}

// The command line with the address in place of %1 (also %L and %*), quoted by the rules that
// CommandLineToArgvW and the C runtime read: inside the command's own quotes as it is, else in
// quotes of its own; backslashes that would meet a quote doubled. The address holds no '"'.
std::wstring with_address(std::wstring_view command, std::wstring_view address) {
    std::size_t end = address.size();
    while (end > 0 && address[end - 1] == L'\\') {
        --end;
    }
    const std::wstring_view trailing = address.substr(end);
    std::wstring line;
    bool quoted = false;
    std::size_t backslashes = 0;
    for (std::size_t i = 0; i < command.size(); ++i) {
        const wchar_t c = command[i];
        const wchar_t next = i + 1 < command.size() ? command[i + 1] : L'\0';
        if (c == L'%' && (next == L'1' || next == L'l' || next == L'L' || next == L'*')) {
            ++i;
            const bool meets_quote = i + 1 < command.size() && command[i + 1] == L'"';
            if (quoted) {
                line += address;
                if (meets_quote) {
                    line += trailing;
                }
            } else {
                line += L'"';
                line += address;
                line += trailing;
                line += L'"';
            }
            backslashes = 0;
            continue;
        }
        if (c == L'%' && next == L'%') {
            line += L'%', ++i;
        } else if (c == L'%' && next >= L'2' && next <= L'9') {
            ++i; // there is only one argument
        } else {
            line += c;
        }
        // Where the command's own quotes stand: a '"' after an even number of backslashes opens
        // or closes them.
        if (c == L'"' && backslashes % 2 == 0) {
            quoted = !quoted;
        }
        backslashes = c == L'\\' ? backslashes + 1 : 0;
    }
    return line;
}

std::string no_program(const std::wstring& scheme) {
    return "No program is registered for " + utf8(scheme) + ":// addresses. Is the game client installed?";
}

// The shell's own codes (32 and below) are not system error numbers; FormatMessageW would call
// 31 "General failure".
std::string shell_message(INT_PTR code) {
    switch (code) {
    case 0:
    case SE_ERR_OOM:
        return "The system ran out of memory while opening the address.";
    case SE_ERR_FNF:
    case SE_ERR_PNF:
    case SE_ERR_DLLNOTFOUND:
        return "The program registered for the address could not be found.";
    case SE_ERR_ACCESSDENIED:
        return "Access to the program registered for the address was denied.";
    case SE_ERR_SHARE:
        return "The program registered for the address is in use.";
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY:
        return "The program registered for the address did not answer.";
    case SE_ERR_ASSOCINCOMPLETE:
    case SE_ERR_NOASSOC:
        return "No program is registered for the address.";
    default:
        return "The address could not be opened (shell code " + std::to_string(code) + ").";
    }
}

// Starts the registered program itself, so that it inherits no handle of the launcher: the
// shell's own start may pass on every inheritable one (sockets are, by default).
std::expected<void, std::string> start_without_handles(std::wstring line) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_DEFAULT_ERROR_MODE, nullptr, nullptr,
                        &startup, &started)) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return std::unexpected(shell_message(SE_ERR_FNF));
        }
        return std::unexpected(system_message(error));
    }
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return {};
}

std::string failure_message(const std::wstring& scheme, DWORD error, INT_PTR shell_code) {
    // A scheme marked as a URL protocol but without an open command. Windows says
    // ERROR_NO_ASSOCIATION; wine says "path not found" and gives the shell code SE_ERR_NOASSOC.
    if (error == ERROR_NO_ASSOCIATION || shell_code == SE_ERR_NOASSOC || shell_code == SE_ERR_ASSOCINCOMPLETE) {
        return scheme.empty() ? shell_message(SE_ERR_NOASSOC) : no_program(scheme);
    }
    if (error == ERROR_CANCELLED) {
        return "The opening of the address was cancelled.";
    }
    return error != ERROR_SUCCESS ? system_message(error) : shell_message(shell_code);
}

} // namespace

// None of the messages quotes the address: it carries a secret token.
std::expected<void, std::string> open_with_desktop(const std::string& address, const OpenerOptions&) {
    const auto wide = utf16(with_quotes_encoded(address));
    if (!wide) {
        return std::unexpected(std::string("The address is not valid UTF-8 text."));
    }
    const std::wstring scheme = scheme_of(*wide);
    if (!scheme.empty() && !scheme_registered(scheme)) {
        return std::unexpected(no_program(scheme));
    }
    if (!scheme.empty()) {
        if (const auto command = open_command(scheme)) {
            return start_without_handles(with_address(*command, *wide));
        }
    }

    // The shell may hand the address to a COM or DDE server; it wants a single-threaded apartment.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = wide->c_str();
    info.nShow = SW_SHOWNORMAL;
    const bool opened = ShellExecuteExW(&info) != 0;
    const DWORD error = opened ? ERROR_SUCCESS : GetLastError();
    if (SUCCEEDED(com)) {
        CoUninitialize();
    }
    if (opened) {
        return {};
    }
    return std::unexpected(failure_message(scheme, error, reinterpret_cast<INT_PTR>(info.hInstApp)));
}

} // namespace vorn
