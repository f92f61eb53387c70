// The raise channel on Windows: a named pipe per user and session, whose server is checked to be
// this user's launcher in this session, and allowed to take the foreground, before the raise.
#include "platform/windows_api.h"

#include <sddl.h>

#include "host/instance_channel.h"

#include "platform/windows_text.h"

#include <memory>
#include <vector>

namespace vorn {
namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

std::string failure(const std::string& what) {
    const DWORD code = GetLastError();
    std::string message = windows::system_message(code);
    while (!message.empty() && (message.back() == '.' || message.back() == ' ')) {
        message.pop_back();
    }
    return what + ": " + message;
}

// The token's user, as its bytes (a SID of variable length).
std::expected<std::vector<unsigned char>, std::string> user_of(HANDLE process) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) {
        return std::unexpected(failure("cannot read its user"));
    }
    const Handle token(raw);
    DWORD size = 0;
    GetTokenInformation(raw, TokenUser, nullptr, 0, &size);
    if (size == 0 || size > 4096) {
        return std::unexpected(failure("cannot read its user"));
    }
    std::vector<unsigned char> bytes(size);
    if (!GetTokenInformation(raw, TokenUser, bytes.data(), size, &size)) {
        return std::unexpected(failure("cannot read its user"));
    }
    return bytes;
}

PSID sid_in(std::vector<unsigned char>& user) {
    return reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
}

} // namespace

std::string raise_channel_name(const std::string& base, const std::filesystem::path&) {
    // Pipe names are one namespace for the whole machine: the user's SID and the session keep
    // launchers of other users and other sessions apart.
    std::string name = base;
    if (auto user = user_of(GetCurrentProcess())) {
        LPWSTR text = nullptr;
        if (ConvertSidToStringSidW(sid_in(*user), &text)) {
            name += "-" + windows::utf8(text);
            LocalFree(text);
        }
    }
    DWORD session = 0;
    if (ProcessIdToSessionId(GetCurrentProcessId(), &session)) {
        name += "-" + std::to_string(session);
    }
    return name;
}

std::string prepare_raise_channel(const std::string&) {
    // The pipe is made by listening itself; the server restricts it to this user.
    return {};
}

std::expected<RaiseChannelServer, std::string> check_raise_channel_server(std::intptr_t descriptor) {
    const HANDLE pipe = reinterpret_cast<HANDLE>(descriptor);
    ULONG process_id = 0;
    if (!GetNamedPipeServerProcessId(pipe, &process_id)) {
        return std::unexpected(failure("cannot ask which process listens"));
    }
    const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
    if (!process) {
        // Another user's process is closed to this one.
        return std::unexpected(failure("cannot look at the process that listens"));
    }
    auto theirs = user_of(process.get());
    if (!theirs) {
        return std::unexpected(theirs.error());
    }
    auto ours = user_of(GetCurrentProcess());
    if (!ours) {
        return std::unexpected(ours.error());
    }
    if (!EqualSid(sid_in(*theirs), sid_in(*ours))) {
        return std::unexpected("another user's process listens");
    }
    DWORD their_session = 0;
    DWORD our_session = 0;
    if (!ProcessIdToSessionId(process_id, &their_session) ||
        !ProcessIdToSessionId(GetCurrentProcessId(), &our_session) || their_session != our_session) {
        return std::unexpected("a process of another session listens");
    }
    // Windows lets a process bring its window to the front only when allowed; without this the
    // first launcher's raise becomes a flash in the taskbar.
    const bool allowed = AllowSetForegroundWindow(process_id) != FALSE;
    return RaiseChannelServer{.process = process_id, .foreground_allowed = allowed};
}

} // namespace vorn
