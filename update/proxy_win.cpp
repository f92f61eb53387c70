// The user's proxy settings on Windows, read through WinHTTP: the fixed proxy and its bypass
// list, and what an automatic configuration script or auto-detection gives for the address.
#include "platform/windows_api.h"

#include <winhttp.h>

#include "update/proxy.h"

#include <string>

namespace vorn {
namespace {

// Each wait for a configuration script (its name, its server, its bytes) is bounded.
constexpr int SCRIPT_WAIT_MS = 5000;

// Null, empty, failed and overlong texts all come out as an empty string, so callers need no
// checks of their own.
std::string utf8(const wchar_t* text) {
    if (text == nullptr || *text == L'\0') {
        return {};
    }
    // The length of -1 makes the size include the terminator. "ab" gives 3, which is why the limit
    // has one added and the result is cut back to 2.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1 || static_cast<std::size_t>(size) > MAX_PROXY_SETTING + 1) {
        return {};
    }
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    result.resize(static_cast<std::size_t>(size - 1));
    return result;
}

// The length is passed explicitly because a string_view need not end in a null. Empty or failed
// input gives an empty string.
std::wstring wide(std::string_view text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
    return result;
}

// WinHTTP hands out strings that the caller frees with GlobalFree.
struct GlobalText {
    // Owned from the moment it is assigned. Copying is deleted because two owners would free the
    // same block twice.
    wchar_t* text = nullptr;
    GlobalText() = default;
    GlobalText(const GlobalText&) = delete;
    GlobalText& operator=(const GlobalText&) = delete;
    ~GlobalText() {
        if (text != nullptr) {
            GlobalFree(text);
        }
    }
};

struct Session {
    HINTERNET handle = nullptr;
    Session() {
        // The session itself uses no proxy, since it serves to find one. The handle may be null,
        // which automatic_proxy checks before using it.
        handle = WinHttpOpen(L"vorn-launcher", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0);
        if (handle != nullptr) {
            WinHttpSetTimeouts(handle, SCRIPT_WAIT_MS, SCRIPT_WAIT_MS, SCRIPT_WAIT_MS, SCRIPT_WAIT_MS);
        }
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() {
        if (handle != nullptr) {
            WinHttpCloseHandle(handle);
        }
    }
};

// What the script or the detection says for the address; none when neither gives an answer.
std::optional<std::string> automatic_proxy(std::string_view url, bool detect, const wchar_t* script) {
    Session session;
    if (session.handle == nullptr) {
        return std::nullopt;
    }
    WINHTTP_AUTOPROXY_OPTIONS options{};
    // Both ways may be asked for at once; WinHTTP then tries detection first and the script's
    // address after it.
    if (detect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (script != nullptr && *script != L'\0') {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = script;
    }
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    const std::wstring address = wide(url);
    const bool found = WinHttpGetProxyForUrl(session.handle, address.c_str(), &options, &info) != FALSE;
    // The guards take the strings before found is looked at, so every return below frees what
    // WinHTTP handed out.
    GlobalText proxy;
    GlobalText bypass;
    proxy.text = info.lpszProxy;
    bypass.text = info.lpszProxyBypass;
    if (!found) {
        return std::nullopt;
    }
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
        // Empty text says that an answer came and it is a direct connection. The std::nullopt
        // above says that there was no answer, which lets choose_proxy go on to the fixed
        // settings.
        return std::string();
    }
    return utf8(proxy.text);
}

} // namespace

SystemProxy system_proxy(std::string_view url) {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&settings)) {
        return {};
    }
    // The guards outlive the call to automatic_proxy, which borrows the script's address as a
    // plain pointer.
    GlobalText script;
    GlobalText fixed;
    GlobalText bypass;
    script.text = settings.lpszAutoConfigUrl;
    fixed.text = settings.lpszProxy;
    bypass.text = settings.lpszProxyBypass;

    SystemProxy result;
    // WinHTTP is asked only when detection or a script is set up, as the lookup may wait on the
    // network.
    if (settings.fAutoDetect || (script.text != nullptr && *script.text != L'\0')) {
        result.automatic = automatic_proxy(url, settings.fAutoDetect != FALSE, script.text);
    }
    // Read even when the automatic way gave an answer; choose_proxy settles which of them counts.
    result.fixed = utf8(fixed.text);
    result.bypass = utf8(bypass.text);
    return result;
}

// The window's engine takes Windows' own settings there, never the environment; the update
// client's reading of it leaves HTTP_PROXY out in a CGI environment by itself.
void forget_cgi_http_proxy() {}

} // namespace vorn
