// Checks of the Windows platform files, built with mingw-w64 and run under wine by run.sh.
// Each mode appends "ok <name>", "FAIL <name>: <detail>" or "note <text>" lines to a report file.

// Included whole to reach the console event handler and the module name loop, which have no
// other way in: wine cannot raise close events, nor run an executable deeper than MAX_PATH.
#include "platform/platform_win.cpp"

#include <sddl.h>
#include <shellapi.h>
#include <wininet.h>

#include "host/instance_channel.h"
#include "host/opener.h"
#include "host/profile_lock.h"
#include "platform/windows_text.h"
#include "update/file_io.h"
#include "update/proxy.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string utf8(std::wstring_view text) {
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size, nullptr, nullptr);
    return result;
}

std::string utf8_path(const fs::path& path) {
    return utf8(path.native());
}

class Report {
public:
    explicit Report(const wchar_t* path) : file_(_wfopen(path, L"ab")) {}
    ~Report() {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    bool check(bool passed, std::string_view name, std::string_view detail = {}) {
        std::string line = (passed ? "ok " : "FAIL ") + std::string(name);
        if (!passed && !detail.empty()) {
            line += ": " + std::string(detail);
        }
        write(line);
        failed_ += passed ? 0 : 1;
        return passed;
    }
    void note(std::string_view text) { write("note " + std::string(text)); }
    int exit_code() const { return failed_ == 0 && file_ != nullptr ? 0 : 1; }

private:
    void write(const std::string& line) {
        if (file_ != nullptr) {
            std::fprintf(file_, "%s\n", line.c_str());
            std::fflush(file_);
        }
    }

    std::FILE* file_;
    int failed_ = 0;
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::span<const std::byte> bytes_of(std::string_view text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

void write_line(std::string_view line) {
    // The way the launcher's console lines go out: one fwrite and a flush.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

// --- stop requests -----------------------------------------------------------------------------

std::atomic<int> stop_requests{0};
std::atomic<DWORD> stop_thread{0};
HANDLE stop_requested = CreateEventW(nullptr, FALSE, FALSE, nullptr);

void request_stop() {
    stop_thread = GetCurrentThreadId();
    ++stop_requests;
    SetEvent(stop_requested);
}

DWORD WINAPI deliver_event(void* event) {
    return static_cast<DWORD>(
        vorn::platform::on_console_event(static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(event))));
}

void check_stop_events(Report& report) {
    vorn::platform::stop_finished(); // nobody waits yet: must be harmless
    vorn::platform::watch_stop_requests(request_stop);

    for (const auto& [event, name] : {std::pair{CTRL_C_EVENT, "Ctrl+C"}, std::pair{CTRL_BREAK_EVENT, "Ctrl+Break"}}) {
        const int before = stop_requests;
        const BOOL handled = vorn::platform::on_console_event(event);
        report.check(handled == TRUE && stop_requests == before + 1,
                     std::string(name) + " asks for a stop and is handled");
    }
    report.check(vorn::platform::on_console_event(0x7fff) == FALSE, "an unknown console event is left to Windows");

    // The close events hold the process until main says it has finished.
    for (const auto& [event, name] : {std::pair{CTRL_CLOSE_EVENT, "close"}, std::pair{CTRL_LOGOFF_EVENT, "log-off"},
                                      std::pair{CTRL_SHUTDOWN_EVENT, "shut-down"}}) {
        ResetEvent(vorn::platform::finished_event.load());
        ResetEvent(stop_requested);
        const HANDLE thread = CreateThread(nullptr, 0, deliver_event,
                                           reinterpret_cast<void*>(static_cast<std::uintptr_t>(event)), 0, nullptr);
        const bool asked = WaitForSingleObject(stop_requested, 10000) == WAIT_OBJECT_0;
        // The handler holds for 4.5 s; still holding after 0.3 s cannot be luck either way.
        const bool held = WaitForSingleObject(thread, 300) == WAIT_TIMEOUT;
        vorn::platform::stop_finished();
        const bool released = WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0;
        DWORD result = 0;
        GetExitCodeThread(thread, &result);
        CloseHandle(thread);
        report.check(asked && held && released && result == TRUE,
                     std::string(name) + " event asks for a stop and waits for stop_finished",
                     "asked=" + std::to_string(asked) + " held=" + std::to_string(held) +
                         " released=" + std::to_string(released) + " result=" + std::to_string(result));
    }
}

// --- executable directory ----------------------------------------------------------------------

void check_module_path(Report& report) {
    const std::wstring full = vorn::platform::module_path(nullptr, vorn::platform::LONGEST_PATH);
    const auto length = static_cast<DWORD>(full.size());
    for (const DWORD start : {DWORD{1}, DWORD{4}, length, length + 1}) {
        report.check(!full.empty() && vorn::platform::module_path(nullptr, start) == full,
                     "module name read whole from a buffer of " + std::to_string(start) + " characters");
    }
    report.check(vorn::platform::executable_dir() == fs::path(full).parent_path(),
                 "executable_dir is the folder of the module name", utf8_path(vorn::platform::executable_dir()));
}

// Run by run.sh from a copy of this executable in a folder of its choice.
int check_executable_dir(Report& report, std::wstring_view expected_tail, std::size_t min_length) {
    const fs::path dir = vorn::platform::executable_dir();
    const std::wstring& text = dir.native();
    const fs::path exe = dir / fs::path(vorn::platform::module_path(nullptr, MAX_PATH)).filename();
    const bool found = GetFileAttributesW((L"\\\\?\\" + exe.native()).c_str()) != INVALID_FILE_ATTRIBUTES ||
                       GetFileAttributesW(exe.c_str()) != INVALID_FILE_ATTRIBUTES;
    report.check(dir.is_absolute() && text.ends_with(expected_tail) && text.size() >= min_length && found,
                 "executable_dir of a copy in ..." + utf8(expected_tail.substr(0, 40)) + " (" +
                     std::to_string(text.size()) + " characters)",
                 utf8(std::wstring_view(text)));
    return report.exit_code();
}

// --- file writing ------------------------------------------------------------------------------

bool is_os_error(const vorn::Error& error, const fs::path& path) {
    const std::string tail = ": '" + utf8_path(path) + "'";
    return error.kind == "OSError" && error.message.size() > tail.size() + 4 && error.message.ends_with(tail) &&
           !error.message.starts_with(":");
}

HANDLE open_shared(const fs::path& path, DWORD share) {
    return CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The temporary file: made new over a stale one, held with no sharing until it is renamed or
// removed, and left alone while another process holds it.
void check_temporary_file(Report& report, const fs::path& dir) {
    fs::create_directories(dir);
    report.note("temporary file checks in a " + std::to_string(dir.native().size()) + "-character folder");
    const fs::path target = dir / L"client.swf";
    const fs::path temporary = dir / L"client.swf.tmp";
    write_file(target, "old");
    write_file(temporary, "a stale leftover, longer than the new content");
    {
        auto file = vorn::OutputFile::create(temporary);
        const HANDLE other = file ? open_shared(temporary, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)
                                  : INVALID_HANDLE_VALUE;
        const DWORD other_error = GetLastError();
        if (other != INVALID_HANDLE_VALUE) {
            CloseHandle(other);
        }
        report.check(file && other == INVALID_HANDLE_VALUE && other_error == ERROR_SHARING_VIOLATION,
                     "a new temporary file is held: nobody else can open it",
                     file ? "error " + std::to_string(other_error) : file.error().call_form());
        auto second = vorn::OutputFile::create(temporary);
        report.check(!second && second.error().kind == vorn::IN_USE_KIND,
                     "a second create of a held temporary file fails as in use",
                     second ? "created" : second.error().call_form());
        const bool written = file && file->write(bytes_of("new")).has_value();
        const auto committed = written ? file->commit(target) : std::unexpected(vorn::Error{"-", "not written"});
        report.check(committed && read_file(target) == "new" && !fs::exists(temporary),
                     "a fresh file over a stale leftover is renamed into place through its handle",
                     committed ? "content: " + read_file(target) : committed.error().call_form());
    }
    {
        auto file = vorn::OutputFile::create(temporary);
        const bool written = file && file->write(bytes_of("partial")).has_value();
        if (file) {
            file->discard();
        }
        report.check(written && !fs::exists(temporary) && read_file(target) == "new",
                     "a discarded temporary file is gone and the target unchanged");
    }
    {
        write_file(temporary, "another launcher's download");
        const HANDLE holder = open_shared(temporary, 0);
        const auto leftover = vorn::remove_leftover(temporary);
        auto file = vorn::OutputFile::create(temporary);
        CloseHandle(holder);
        report.check(
            holder != INVALID_HANDLE_VALUE && leftover && *leftover == vorn::Leftover::in_use && !file &&
                file.error().kind == vorn::IN_USE_KIND && read_file(temporary) == "another launcher's download",
            "a temporary file that another process holds is left alone", file ? "created" : file.error().call_form());
        const auto removed = vorn::remove_leftover(temporary);
        report.check(removed && *removed == vorn::Leftover::removed && !fs::exists(temporary),
                     "an unheld leftover is removed");
        const auto nothing = vorn::remove_leftover(temporary);
        report.check(nothing && *nothing == vorn::Leftover::none, "no leftover, nothing removed");
    }
    {
        // A link at the temporary path is removed itself; its target stays as it was.
        const fs::path elsewhere = dir / L"elsewhere.txt";
        write_file(elsewhere, "kept");
        if (CreateSymbolicLinkW(temporary.c_str(), elsewhere.c_str(), 0)) {
            auto file = vorn::OutputFile::create(temporary);
            const bool written = file && file->write(bytes_of("new")).has_value();
            if (file) {
                file->discard();
            }
            report.check(written && read_file(elsewhere) == "kept" && !fs::exists(fs::symlink_status(temporary)),
                         "a link at the temporary path is never written through",
                         file ? "target: " + read_file(elsewhere) : file.error().call_form());
        } else {
            report.note("no symbolic links here (error " + std::to_string(GetLastError()) + "): link check not run");
        }
    }
}

void check_file_io(Report& report, const fs::path& work) {
    const std::string old_content = "old content, longer than the new one";
    for (const fs::path& dir : {work / L"Zażółć gęślą jaźń", work / L"deep" / std::wstring(90, L'd') /
                                                                 std::wstring(90, L'e') / std::wstring(90, L'f')}) {
        fs::create_directories(dir);
        const fs::path target = dir / L"client.swf";
        const fs::path temporary = dir / L"client.swf.tmp";
        write_file(target, old_content);
        auto file = vorn::OutputFile::create(temporary);
        bool written = file.has_value();
        for (const std::string_view piece : {"new ", "", "content"}) {
            written = written && file->write(bytes_of(piece)).has_value();
        }
        const auto committed =
            written ? file->commit(target) : std::expected<void, vorn::Error>(std::unexpected(vorn::Error{}));
        const std::string name =
            "written file replaces the old one in " + std::to_string(dir.native().size()) + "-character folder";
        report.check(committed && read_file(target) == "new content" && !fs::exists(temporary), name,
                     file ? (committed ? "content: " + read_file(target) : committed.error().message)
                          : file.error().message);
    }

    {
        const fs::path source = work / L"source.tmp";
        const fs::path folder = work / L"a folder";
        fs::create_directories(folder);
        std::expected<void, vorn::Error> replaced = std::unexpected(vorn::Error{"none", "not created"});
        bool kept = false;
        {
            auto file = vorn::OutputFile::create(source);
            if (file && file->write(bytes_of("kept"))) {
                replaced = file->commit(folder);
                kept = fs::exists(source);
            }
        }
        report.check(
            !replaced && is_os_error(replaced.error(), folder) && kept && fs::is_directory(folder) &&
                !fs::exists(source),
            "committing onto a folder fails with OSError, leaves the folder, and the file goes with its object",
            replaced ? "replaced" : replaced.error().message);
        report.note("commit onto a folder: " + (replaced ? std::string("-") : replaced.error().call_form()));
    }

    {
        const fs::path dropped = work / L"dropped.tmp";
        {
            auto file = vorn::OutputFile::create(dropped);
            if (file) {
                (void)file->write(bytes_of("partial"));
                auto moved = std::move(*file);
            }
        }
        report.check(!fs::exists(dropped), "a file dropped without a commit is removed");
    }

    check_temporary_file(report, work / L"temporary żółw");
    check_temporary_file(report, work / L"deep temporary" / std::wstring(100, L'g') / std::wstring(100, L'h') /
                                     std::wstring(100, L'i'));

    // Failures, each with the path it concerns.
    struct Failure {
        const char* name;
        fs::path path;
        std::optional<vorn::Error> error;
    };
    std::vector<Failure> failures;
    {
        const fs::path path = work / L"no such folder" / L"żółw.tmp";
        auto file = vorn::OutputFile::create(path);
        failures.push_back({"create in a missing folder", path, file ? std::nullopt : std::optional(file.error())});
    }
    {
        // A pipe whose reader has gone: the write itself fails, as on a full disk.
        const fs::path path = L"\\\\.\\pipe\\vorn-win-tests-" + std::to_wstring(GetCurrentProcessId());
        const HANDLE reader = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
        auto file = vorn::OutputFile::create(path);
        CloseHandle(reader);
        auto written = file ? file->write(bytes_of("lost")) : std::unexpected(file.error());
        failures.push_back(
            {"write after the reader went away", path, written ? std::nullopt : std::optional(written.error())});
    }
    {
        const fs::path path = work / L"committed twice.tmp";
        auto file = vorn::OutputFile::create(path);
        const bool first = file && file->commit(work / L"committed.swf").has_value();
        auto second = file ? file->commit(work / L"committed.swf") : std::unexpected(file.error());
        failures.push_back(
            {"commit of a committed file", path, !first || second ? std::nullopt : std::optional(second.error())});
    }
    for (const auto& failure : failures) {
        report.check(failure.error && is_os_error(*failure.error, failure.path),
                     std::string(failure.name) + " fails with OSError",
                     failure.error ? failure.error->call_form() : "no error");
        if (failure.error) {
            report.note(std::string(failure.name) + ": " + failure.error->call_form());
        }
    }
}

// --- the profile's lock ------------------------------------------------------------------------

// Started as "hold-lock <file>": takes the lock and is killed while it holds it.
int hold_lock(const fs::path& file) {
    const vorn::ProfileLock lock(file);
    if (lock.state() != vorn::LockState::taken) {
        return 2;
    }
    TerminateProcess(GetCurrentProcess(), 9);
    return 3;
}

bool run_self(const std::wstring& arguments) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        return false;
    }
    WaitForSingleObject(process.hProcess, 30000);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code == 9;
}

void check_profile_lock(Report& report, const fs::path& work) {
    const fs::path folder = work / L"profile żółw" / L"new";
    const fs::path file = folder / L"launcher.lock";
    {
        const vorn::ProfileLock first(file);
        const vorn::ProfileLock second(file);
        report.check(first.state() == vorn::LockState::taken && second.state() == vorn::LockState::held,
                     "the profile's lock is taken in a new folder, and a second asker finds it held", first.cause());
    }
    {
        const vorn::ProfileLock again(file);
        report.check(again.state() == vorn::LockState::taken, "the lock is let go with its holder", again.cause());
    }
    write_file(file, "4242\nanother-host\nvorn-launcher\n");
    {
        const vorn::ProfileLock written(file);
        report.check(written.state() == vorn::LockState::taken, "a lock file with another machine's name is taken",
                     written.cause());
    }
    const bool killed = run_self(L"hold-lock \"" + file.native() + L"\"");
    {
        const vorn::ProfileLock after(file);
        report.check(killed && after.state() == vorn::LockState::taken, "the lock of a killed holder is taken at once",
                     killed ? after.cause() : "the holder did not run");
    }
    const fs::path directory = work / L"lock is a folder";
    fs::create_directories(directory);
    {
        const vorn::ProfileLock folder_lock(directory);
        report.check(folder_lock.state() == vorn::LockState::failed &&
                         folder_lock.cause().find(utf8_path(directory)) != std::string::npos,
                     "a folder at the lock's path fails, with a cause naming it", folder_lock.cause());
        report.note("lock on a folder: " + folder_lock.cause());
    }
}

// --- raise channel -----------------------------------------------------------------------------

// Started as "serve-pipe <name>": one pipe instance of the raise channel's name, answering one
// connection, as the first launcher's server does; ends when the other side lets go.
int serve_pipe(const wchar_t* name) {
    const std::wstring path = std::wstring(L"\\\\.\\pipe\\") + name;
    const HANDLE pipe =
        CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 512, 512, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        return 2;
    }
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
        return 3;
    }
    char bytes[64];
    DWORD got = 0;
    while (ReadFile(pipe, bytes, sizeof bytes, &got, nullptr) && got > 0) {
    }
    CloseHandle(pipe);
    return 0;
}

std::string user_sid() {
    HANDLE token = nullptr;
    std::string sid;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        unsigned char bytes[256];
        DWORD size = 0;
        LPWSTR text = nullptr;
        if (GetTokenInformation(token, TokenUser, bytes, sizeof bytes, &size) &&
            ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(bytes)->User.Sid, &text)) {
            sid = vorn::windows::utf8(text);
            LocalFree(text);
        }
        CloseHandle(token);
    }
    return sid;
}

void check_raise_channel(Report& report) {
    const std::string name = vorn::raise_channel_name("vornhald-launcher-winetest", {});
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    const std::string sid = user_sid();
    report.check(!sid.empty() && name == "vornhald-launcher-winetest-" + sid + "-" + std::to_string(session),
                 "the raise channel's name holds the user's SID and the session", name);
    report.check(vorn::prepare_raise_channel(name).empty(), "the raise channel needs no place made on Windows");

    // The server in a process of its own, so that its PID is not this one's.
    const std::wstring wide = *vorn::windows::utf16(name);
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" serve-pipe " + wide;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION server{};
    if (!report.check(CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                     &server) != FALSE,
                      "the raise channel's server starts")) {
        return;
    }
    const std::wstring path = L"\\\\.\\pipe\\" + wide;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 300 && pipe == INVALID_HANDLE_VALUE; ++attempt) {
        pipe = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE) {
            Sleep(100);
        }
    }
    if (report.check(pipe != INVALID_HANDLE_VALUE, "a second start connects to the raise channel")) {
        const auto found = vorn::check_raise_channel_server(reinterpret_cast<std::intptr_t>(pipe));
        report.check(found && found->process == server.dwProcessId,
                     "the raise channel's server is found as this user's, by its process",
                     found ? "process " + std::to_string(found->process) + ", started " +
                                 std::to_string(server.dwProcessId)
                           : found.error());
        // Wine lets every process take the foreground, and says so; Windows allows it only to a
        // process that may take it itself, which a test run without a desktop may not.
        const bool under_wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
        if (found && under_wine) {
            report.check(found->foreground_allowed, "the raise channel's server is allowed the foreground first");
        } else if (found) {
            report.note(std::string("foreground allowed to the raise channel's server: ") +
                        (found->foreground_allowed ? "yes" : "no"));
        }
        CloseHandle(pipe);
    }
    WaitForSingleObject(server.hProcess, 10000);
    CloseHandle(server.hThread);
    CloseHandle(server.hProcess);
    // A handle that is no pipe is never taken for a server.
    const HANDLE file = CreateFileW(self, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    const auto not_a_pipe = vorn::check_raise_channel_server(reinterpret_cast<std::intptr_t>(file));
    if (report.check(!not_a_pipe, "a handle that is no pipe has no raise channel's server")) {
        report.note("not a pipe: " + not_a_pipe.error());
    }
    CloseHandle(file);
}

// --- desktop opener ----------------------------------------------------------------------------

// A test scheme in the user's own classes (HKEY_CURRENT_USER\Software\Classes), which a user
// without administrator rights may write and which HKEY_CLASSES_ROOT shows; removed afterwards.
struct RegisteredScheme {
    static constexpr const wchar_t* CLASSES = L"Software\\Classes\\";
    std::wstring scheme;
    bool written = false;
    RegisteredScheme(std::wstring name, const std::optional<std::wstring>& command) : scheme(std::move(name)) {
        const std::wstring path = CLASSES + scheme;
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) ==
            ERROR_SUCCESS) {
            written = RegSetValueExW(key, L"URL Protocol", 0, REG_SZ, reinterpret_cast<const BYTE*>(L""),
                                     sizeof(wchar_t)) == ERROR_SUCCESS;
            RegCloseKey(key);
        }
        if (command && RegCreateKeyExW(HKEY_CURRENT_USER, (path + L"\\shell\\open\\command").c_str(), 0, nullptr, 0,
                                       KEY_WRITE, nullptr, &key, nullptr) == ERROR_SUCCESS) {
            written =
                written && RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command->c_str()),
                                          static_cast<DWORD>((command->size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
            RegCloseKey(key);
        }
    }
    ~RegisteredScheme() { RegDeleteTreeW(HKEY_CURRENT_USER, (CLASSES + scheme).c_str()); }
    RegisteredScheme(const RegisteredScheme&) = delete;
    RegisteredScheme& operator=(const RegisteredScheme&) = delete;
};

bool key_exists(HKEY root, const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

// Started for a scheme as "arguments <file> ...": writes how many arguments followed the file,
// and each one, as the C runtime split them and as CommandLineToArgvW splits the command line.
int record_arguments(int argc, wchar_t** argv) {
    std::string text = std::to_string(argc - 3);
    for (int i = 3; i < argc; ++i) {
        text += '\n' + utf8(argv[i]);
    }
    int count = 0;
    wchar_t** split = CommandLineToArgvW(GetCommandLineW(), &count);
    text += "\n--\n" + std::to_string(count - 3);
    for (int i = 3; split != nullptr && i < count; ++i) {
        text += '\n' + utf8(split[i]);
    }
    LocalFree(split);
    const fs::path part = fs::path(argv[2]).concat(L".part");
    write_file(part, text);
    return MoveFileExW(part.c_str(), argv[2], MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}

// What may not add an argument: quotes, backslashes before them and at the end, blanks, the
// command's own placeholders, control characters. The program gets one argument, the address with
// each '"' and control character percent-encoded, and both ways of splitting agree.
void check_arguments(Report& report, const fs::path& work, const std::wstring& own) {
    struct Case {
        const char* name;
        std::string address;
        std::string expected;
    };
    const std::string scheme = "vornwinetest-args://";
    const Case cases[] = {
        {"a quote that would end the argument", scheme + "T\" --injected \"x&baseUri=https://pl.example",
         scheme + "T%22 --injected %22x&baseUri=https://pl.example"},
        {"a backslash before a quote", scheme + "a\\\" b\\\\\"c&baseUri=x", scheme + "a\\%22 b\\\\%22c&baseUri=x"},
        {"backslashes at the end", scheme + "token&baseUri=x\\\\", scheme + "token&baseUri=x\\\\"},
        {"blanks and the command's placeholders", scheme + "to ken %1 %L %* %% %2 &baseUri=a b",
         scheme + "to ken %1 %L %* %% %2 &baseUri=a b"},
        {"control characters", scheme + "t\tab\nc\rd\x1b[2Je\x7f" + "f\xC2\x85g&baseUri=x",
         scheme + "t%09ab%0Ac%0Dd%1B[2Je%7Ff%C2%85g&baseUri=x"},
        {"letters beyond ASCII", scheme + "żółw&baseUri=https://pl.example",
         scheme + "żółw&baseUri=https://pl.example"},
    };
    const fs::path file = fs::absolute(work / L"arguments.txt");
    const std::wstring start = L"\"" + own + L"\" arguments \"" + file.native() + L"\" ";
    for (const auto& [form, command] :
         {std::pair{"in the command's quotes", start + L"\"%1\""}, std::pair{"bare", start + L"%1"},
          std::pair{"after text", start + L"--address=%1"}}) {
        const RegisteredScheme registered(L"vornwinetest-args", command);
        for (const auto& row : cases) {
            std::error_code ignored;
            fs::remove(file, ignored);
            const auto opened = vorn::open_with_desktop(row.address);
            for (int i = 0; i < 600 && opened && !fs::exists(file); ++i) {
                Sleep(50);
            }
            const std::string value =
                std::string_view(form) == "after text" ? "--address=" + row.expected : row.expected;
            const std::string expected = "1|" + value + "|--|1|" + value;
            std::string got = read_file(file);
            std::replace(got.begin(), got.end(), '\n', '|');
            report.check(opened && got == expected,
                         std::string("the program gets one argument, the address (") + form + "): " + row.name,
                         opened ? "got: " + got : opened.error());
        }
    }
}

void check_opener(Report& report, const fs::path& work) {
    const RegisteredScheme no_command(L"vornwinetest-nocommand", std::nullopt);
    const RegisteredScheme missing_program(L"vornwinetest-missing", L"\"C:\\no such folder\\Client.exe\" \"%1\"");
    struct Case {
        const char* name;
        std::string address;
        const char* expected;
    };
    const Case cases[] = {
        {"unregistered scheme", "vornwinetest-nobody://launch?token=SECRET-7f3a",
         "No program is registered for vornwinetest-nobody:// addresses"},
        {"scheme without an open command", "vornwinetest-nocommand://launch?token=SECRET-7f3a",
         "No program is registered for vornwinetest-nocommand:// addresses"},
        {"invalid UTF-8", "vornwinetest-nobody://launch?token=SECRET-7f3a\xC3\x28", "not valid UTF-8"},
        {"registered program missing", "vornwinetest-missing://launch?token=SECRET-7f3a",
         "The program registered for the address could not be found."},
        {"missing file", utf8_path(work / L"SECRET-7f3a.txt"), ""},
    };
    for (const auto& row : cases) {
        const auto opened = vorn::open_with_desktop(row.address);
        const std::string message = opened ? std::string() : opened.error();
        report.check(!opened && !message.empty() && message.find(row.expected) != std::string::npos &&
                         message.find("SECRET") == std::string::npos && message.find("launch?") == std::string::npos,
                     std::string("opening fails clearly, without the address: ") + row.name, message);
        report.note(std::string("opener, ") + row.name + ": " + message);
    }

    // A registered scheme gets the address as a single argument, token and all.
    const std::wstring own = vorn::platform::module_path(nullptr, MAX_PATH);
    const fs::path record = fs::absolute(work / L"opened.txt");
    const RegisteredScheme handler(L"vornwinetest", L"\"" + own + L"\" record \"" + record.native() + L"\" \"%1\"");
    const std::string address = "vornwinetest://launch?token=SECRET-7f3a&lang=pl";
    const auto opened = vorn::open_with_desktop(address);
    // The program started runs on its own; give it a generous while to leave its note.
    for (int i = 0; i < 600 && opened && !fs::exists(record); ++i) {
        Sleep(50);
    }
    report.check(opened && read_file(record) == address, "a registered scheme's program gets the address",
                 opened ? "recorded: " + read_file(record) : opened.error());
    report.check(handler.written &&
                     key_exists(HKEY_CURRENT_USER, L"Software\\Classes\\vornwinetest\\shell\\open\\command") &&
                     !key_exists(HKEY_LOCAL_MACHINE, L"Software\\Classes\\vornwinetest"),
                 "the test scheme lives in the user's own classes, not the machine's");
    report.note(std::string("HKEY_CLASSES_ROOT shows the user's classes here: ") +
                (key_exists(HKEY_CLASSES_ROOT, L"vornwinetest") ? "yes" : "no"));
    {
        const RegisteredScheme passing(L"vornwinetest-gone",
                                       L"\"" + own + L"\" record \"" + record.native() + L"\" \"%1\"");
    }
    report.check(!key_exists(HKEY_CURRENT_USER, L"Software\\Classes\\vornwinetest-gone") &&
                     !key_exists(HKEY_CLASSES_ROOT, L"vornwinetest-gone"),
                 "a test scheme is removed afterwards");

    check_arguments(report, work, own);

    // A handle that this process lets children inherit, as a socket or a C runtime file would
    // be: the program started for the scheme must not get it.
    const fs::path marker = fs::absolute(work / L"inheritable marker.txt");
    write_file(marker, "marker");
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE held =
        CreateFileW(marker.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const fs::path verdict = fs::absolute(work / L"inherited.txt");
    const std::wstring value = std::to_wstring(reinterpret_cast<std::uintptr_t>(held));
    const RegisteredScheme checker(L"vornwinetest-handles",
                                   L"\"" + own + L"\" handles \"" + verdict.native() + L"\" " + value + L" \"%1\"");
    const auto checked = vorn::open_with_desktop("vornwinetest-handles://launch?token=SECRET-7f3a");
    for (int i = 0; i < 600 && checked && !fs::exists(verdict); ++i) {
        Sleep(50);
    }
    report.check(held != INVALID_HANDLE_VALUE && checked && read_file(verdict) == "clean",
                 "the program started for a scheme inherits no handle of the launcher",
                 checked ? "the started program says: " + read_file(verdict) : checked.error());
    // The same program started with inheritance on does see the handle: the check is a real one.
    const fs::path live = fs::absolute(work / L"inherited-live.txt");
    std::wstring line = L"\"" + own + L"\" handles \"" + live.native() + L"\" " + value + L" live";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started)) {
        WaitForSingleObject(started.hProcess, 30000);
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
    }
    report.check(read_file(live) == "inherited", "a program started with inheritance on sees the handle",
                 read_file(live));
    if (held != INVALID_HANDLE_VALUE) {
        CloseHandle(held);
    }
}

// Started for the scheme above: whether the handle value it is given is the marker file.
int check_handle(const wchar_t* file, const wchar_t* value) {
    const auto handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(_wtoi64(value)));
    wchar_t name[MAX_PATH * 2] = {};
    const bool open = GetFinalPathNameByHandleW(handle, name, MAX_PATH * 2, 0) > 0;
    const bool marker = open && std::wstring_view(name).find(L"inheritable marker.txt") != std::wstring_view::npos;
    const fs::path part = fs::path(file).concat(L".part");
    write_file(part, marker ? "inherited" : "clean");
    return MoveFileExW(part.c_str(), file, MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}

// --- proxy settings ----------------------------------------------------------------------------

// The user's proxy settings through WinINet's documented per-connection options: flags (the same
// bits as below), fixed proxy, bypass list, configuration script.
struct ConnectionSettings {
    DWORD flags = PROXY_TYPE_DIRECT;
    std::wstring fixed, bypass, script;

    static std::optional<ConnectionSettings> query() {
        INTERNET_PER_CONN_OPTIONW options[4] = {};
        const DWORD names[] = {INTERNET_PER_CONN_FLAGS, INTERNET_PER_CONN_PROXY_SERVER, INTERNET_PER_CONN_PROXY_BYPASS,
                               INTERNET_PER_CONN_AUTOCONFIG_URL};
        for (int i = 0; i < 4; ++i) {
            options[i].dwOption = names[i];
        }
        INTERNET_PER_CONN_OPTION_LISTW list{sizeof(list), nullptr, 4, 0, options};
        DWORD size = sizeof(list);
        if (!InternetQueryOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, &size)) {
            return std::nullopt;
        }
        ConnectionSettings settings;
        settings.flags = options[0].Value.dwValue;
        std::wstring* texts[] = {&settings.fixed, &settings.bypass, &settings.script};
        for (int i = 1; i < 4; ++i) {
            if (options[i].Value.pszValue != nullptr) {
                *texts[i - 1] = options[i].Value.pszValue;
                GlobalFree(options[i].Value.pszValue);
            }
        }
        return settings;
    }

    bool apply() const {
        INTERNET_PER_CONN_OPTIONW options[4] = {};
        options[0].dwOption = INTERNET_PER_CONN_FLAGS;
        options[0].Value.dwValue = flags;
        const std::pair<DWORD, const std::wstring*> texts[] = {{INTERNET_PER_CONN_PROXY_SERVER, &fixed},
                                                               {INTERNET_PER_CONN_PROXY_BYPASS, &bypass},
                                                               {INTERNET_PER_CONN_AUTOCONFIG_URL, &script}};
        for (int i = 1; i < 4; ++i) {
            options[i].dwOption = texts[i - 1].first;
            options[i].Value.pszValue = const_cast<wchar_t*>(texts[i - 1].second->c_str());
        }
        INTERNET_PER_CONN_OPTION_LISTW list{sizeof(list), nullptr, 4, 0, options};
        const bool set = InternetSetOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, sizeof(list));
        InternetSetOptionW(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0);
        InternetSetOptionW(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0);
        return set;
    }

    bool operator==(const ConnectionSettings&) const = default;
};

// Proxy settings for one check, set one of two ways, neither of which leaves the user's own
// settings changed. Where WinHTTP reads through it (wine does), a test key stands in for
// HKEY_CURRENT_USER in this process (RegOverridePredefKey), with the record that Windows' own
// dialog stores there (a versioned record of flags and three counted strings: fixed proxy,
// bypass list, configuration script): the user's settings are never touched. Elsewhere the
// user's settings are set through WinINet's documented options and put back afterwards.
class ProxySettings {
public:
    static constexpr const wchar_t* KEY =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
    static constexpr const wchar_t* TESTS = L"Software\\VornhaldLauncherTests";
    static constexpr DWORD DIRECT = PROXY_TYPE_DIRECT, FIXED = PROXY_TYPE_PROXY, SCRIPT = PROXY_TYPE_AUTO_PROXY_URL;

    // Whether WinHTTP reads the user's settings through the test key, tried with a marker.
    static bool test_key_works() {
        const ProxySettings probe(DIRECT | FIXED, "probe.example:1", "", "", true);
        return vorn::system_proxy("https://update.example.com").fixed == "probe.example:1";
    }

    ProxySettings(DWORD flags, std::string_view fixed, std::string_view bypass, std::string_view script,
                  bool through_test_key)
        : test_key_(std::wstring(TESTS) + L"\\proxy-" + std::to_wstring(GetCurrentProcessId())) {
        if (!through_test_key) {
            saved_ = ConnectionSettings::query();
            if (saved_) {
                ConnectionSettings{flags, wide(fixed), wide(bypass), wide(script)}.apply();
            }
            return;
        }
        HKEY user = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, test_key_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &user,
                            nullptr) != ERROR_SUCCESS) {
            return;
        }
        overridden_ = RegOverridePredefKey(HKEY_CURRENT_USER, user) == ERROR_SUCCESS;
        RegCloseKey(user);
        HKEY key = nullptr;
        if (!overridden_ || RegCreateKeyExW(HKEY_CURRENT_USER, KEY, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
                                ERROR_SUCCESS) {
            return;
        }
        std::string record;
        const auto add_number = [&](DWORD value) { record.append(reinterpret_cast<const char*>(&value), 4); };
        add_number(0x46);
        add_number(1);
        add_number(flags);
        for (const auto text : {fixed, bypass, script}) {
            add_number(static_cast<DWORD>(text.size()));
            record.append(text);
        }
        record.append(32, '\0');
        RegSetValueExW(key, L"DefaultConnectionSettings", 0, REG_BINARY, reinterpret_cast<const BYTE*>(record.data()),
                       static_cast<DWORD>(record.size()));
        RegCloseKey(key);
    }
    ~ProxySettings() {
        if (saved_) {
            saved_->apply();
        }
        if (overridden_) {
            RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        }
        RegDeleteTreeW(HKEY_CURRENT_USER, test_key_.c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, TESTS); // only once it is empty
    }
    ProxySettings(const ProxySettings&) = delete;
    ProxySettings& operator=(const ProxySettings&) = delete;

    // The user's own record, as it stands in the real HKEY_CURRENT_USER.
    static std::optional<std::string> users_record() {
        DWORD size = 0;
        if (RegGetValueW(HKEY_CURRENT_USER, KEY, L"DefaultConnectionSettings", RRF_RT_REG_BINARY, nullptr, nullptr,
                         &size) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        std::string record(size, '\0');
        RegGetValueW(HKEY_CURRENT_USER, KEY, L"DefaultConnectionSettings", RRF_RT_REG_BINARY, nullptr, record.data(),
                     &size);
        record.resize(size);
        return record;
    }

private:
    static std::wstring wide(std::string_view text) { return std::wstring(text.begin(), text.end()); }

    std::wstring test_key_;
    bool overridden_ = false;
    std::optional<ConnectionSettings> saved_;
};

void check_proxy(Report& report) {
    const auto users_before = ProxySettings::users_record();
    const auto settings_before = ConnectionSettings::query();
    const bool test_key = ProxySettings::test_key_works();
    report.note(test_key ? "proxy settings for the checks: under a test key that stands in for the user's own"
                         : "proxy settings for the checks: the user's own, through WinINet, put back afterwards");
    const std::string site = "https://update.example.com";
    const auto decided = [](const std::string& url) {
        return vorn::proxy_for_console(vorn::choose_proxy(url, vorn::proxy_environment(), vorn::system_proxy(url)));
    };
    {
        const ProxySettings settings(ProxySettings::DIRECT, "", "", "", test_key);
        report.check(decided(site) == "none", "no proxy set: none", decided(site));
    }
    {
        const ProxySettings settings(ProxySettings::DIRECT | ProxySettings::FIXED, "fixed.example:3128",
                                     "*.bypass.example;<local>", "", test_key);
        const auto system = vorn::system_proxy(site);
        report.check(system.fixed == "fixed.example:3128" && system.bypass == "*.bypass.example;<local>" &&
                         !system.automatic,
                     "the user's fixed proxy and bypass list are read", system.fixed + " | " + system.bypass);
        report.check(decided(site) == "http://fixed.example:3128", "the fixed proxy is used", decided(site));
        report.check(decided("https://files.bypass.example/") == "none", "a bypassed host goes direct",
                     decided("https://files.bypass.example/"));
        _putenv_s("https_proxy", "http://user:secret@env.example:8080");
        report.check(decided(site) == "http://env.example:8080", "https_proxy wins over the system's setting",
                     decided(site));
        _putenv_s("https_proxy", "");
    }
    {
        // A configuration script that cannot be had: the fixed setting still applies.
        const ProxySettings settings(ProxySettings::DIRECT | ProxySettings::FIXED | ProxySettings::SCRIPT,
                                     "fixed.example:3128", "", "http://127.0.0.1:9/proxy.pac", test_key);
        const auto system = vorn::system_proxy(site);
        report.check(!system.automatic && decided(site) == "http://fixed.example:3128",
                     "an unreachable configuration script falls back to the fixed proxy", decided(site));
    }
    HKEY tests = nullptr;
    const bool left = RegOpenKeyExW(HKEY_CURRENT_USER, ProxySettings::TESTS, 0, KEY_READ, &tests) == ERROR_SUCCESS;
    if (left) {
        RegCloseKey(tests);
    }
    // Through WinINet the record's change counter moves on: the settings themselves are compared.
    report.check(
        (test_key ? ProxySettings::users_record() == users_before : ConnectionSettings::query() == settings_before) &&
            !left,
        "the proxy checks leave the user's own settings as they were, and no test key behind");
}

// --- resources ---------------------------------------------------------------------------------

// The manifest that Windows read when it started this process, as text.
std::string manifest_text(HMODULE self) {
    const HRSRC found = FindResourceW(self, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    const HGLOBAL loaded = found != nullptr ? LoadResource(self, found) : nullptr;
    const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    return bytes != nullptr ? std::string(static_cast<const char*>(bytes), SizeofResource(self, found)) : std::string();
}

// The executable carries app/launcher.rc (linked in by run.sh): its icon, its version and its
// manifest.
void check_resources(Report& report) {
    HMODULE self = GetModuleHandleW(nullptr);
    const std::string manifest = manifest_text(self);
    struct Setting {
        const char* name;
        const char* text;
    };
    for (const auto& [name, text] :
         {Setting{"Windows 10 and 11 as supported", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"},
          Setting{"UTF-8 as the code page", ">UTF-8</activeCodePage>"}, Setting{"long paths", ">true</longPathAware>"},
          Setting{"the invoker's rights", "level=\"asInvoker\""}}) {
        report.check(manifest.find(text) != std::string::npos, std::string("the manifest names ") + name,
                     manifest.empty() ? "no manifest resource" : manifest.substr(0, 200));
    }
    // The code page says that Windows read the manifest when it started the process (1252 and the
    // like without it).
    report.check(GetACP() == CP_UTF8, "Windows applied the manifest: the process's code page is UTF-8",
                 std::to_string(GetACP()));
    const HICON icon = static_cast<HICON>(LoadImageW(self, MAKEINTRESOURCEW(1), IMAGE_ICON, 32, 32, 0));
    report.check(icon != nullptr, "the executable has its icon as resource 1");
    if (icon != nullptr) {
        DestroyIcon(icon);
    }

    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    DWORD ignored = 0;
    std::vector<char> info(GetFileVersionInfoSizeW(path, &ignored));
    VS_FIXEDFILEINFO* fixed = nullptr;
    wchar_t* product = nullptr;
    UINT length = 0;
    const bool read = !info.empty() && GetFileVersionInfoW(path, 0, static_cast<DWORD>(info.size()), info.data()) &&
                      VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) &&
                      VerQueryValueW(info.data(), L"\\StringFileInfo\\040904B0\\ProductVersion",
                                     reinterpret_cast<void**>(&product), &length);
    if (!report.check(read, "the executable has a version resource")) {
        return;
    }
    const std::string numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(HIWORD(fixed->dwFileVersionLS));
    report.check(numbers == VORN_VERSION, "the file version is the project's", numbers);
    report.check(utf8(product) == VORN_VERSION, "the product version text is the project's", utf8(product));
}

int record_argument(const wchar_t* file, const wchar_t* argument) {
    // Written aside and renamed, so the waiting test never reads half of it.
    const fs::path part = fs::path(file).concat(L".part");
    write_file(part, utf8(std::wstring_view(argument)));
    return MoveFileExW(part.c_str(), file, MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}

// --- console -----------------------------------------------------------------------------------

constexpr std::string_view POLISH_LINE = "utf8: Zażółć gęślą jaźń\n";
constexpr std::string_view EMOJI_LINE = "utf8: Zażółć gęślą jaźń \xF0\x9F\x8E\xAE\n";

// Started by run.sh with standard output on a pipe or a file and no console.
int run_main(Report& report) {
    vorn::platform::setup_console();
    report.note("without a console, GetConsoleOutputCP() after setup_console: " + std::to_string(GetConsoleOutputCP()));
    write_line(EMOJI_LINE);

    const fs::path work = fs::absolute(L"work");
    std::error_code ignored;
    fs::remove_all(work, ignored);
    fs::create_directories(work);

    check_stop_events(report);
    check_module_path(report);
    check_file_io(report, work);
    check_profile_lock(report, work);
    check_raise_channel(report);
    check_opener(report, work);
    check_proxy(report);
    check_resources(report);
    return report.exit_code();
}

// Started by run.sh on a pseudo-terminal, which wine turns into a console.
int run_console(Report& report) {
    if (GetConsoleWindow() == nullptr && !vorn::platform::is_console(GetStdHandle(STD_INPUT_HANDLE))) {
        report.note("no console here: console checks not run");
        return report.exit_code();
    }
    const std::string where = vorn::platform::stream_is_console(stdout) ? " (stdout on it)" : " (stdout redirected)";
    vorn::platform::setup_console();
    report.check(GetConsoleOutputCP() == CP_UTF8 && GetConsoleCP() == CP_UTF8,
                 "setup_console switches the console to UTF-8" + where,
                 "output " + std::to_string(GetConsoleOutputCP()) + ", input " + std::to_string(GetConsoleCP()));
    write_line(POLISH_LINE);
    write_line(EMOJI_LINE);

    vorn::platform::watch_stop_requests(request_stop);
    const DWORD main_thread = GetCurrentThreadId();
    for (const auto& [event, name] : {std::pair{CTRL_C_EVENT, "Ctrl+C"}, std::pair{CTRL_BREAK_EVENT, "Ctrl+Break"}}) {
        ResetEvent(stop_requested);
        if (!GenerateConsoleCtrlEvent(event, 0)) {
            report.note(std::string("cannot raise ") + name + " here, error " + std::to_string(GetLastError()) + where);
            continue;
        }
        const bool asked = WaitForSingleObject(stop_requested, 10000) == WAIT_OBJECT_0;
        report.check(asked && stop_thread != main_thread,
                     std::string("a real ") + name + " asks for a stop from another thread, and the process lives on" +
                         where);
    }
    return report.exit_code();
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring_view mode = argc > 1 ? argv[1] : L"";
    if (mode == L"arguments" && argc >= 3) {
        return record_arguments(argc, argv);
    }
    if (mode == L"record" && argc == 4) {
        return record_argument(argv[2], argv[3]);
    }
    if (mode == L"hold-lock" && argc == 3) {
        return hold_lock(argv[2]);
    }
    if (mode == L"serve-pipe" && argc == 3) {
        return serve_pipe(argv[2]);
    }
    if (mode == L"handles" && argc == 5) {
        return check_handle(argv[2], argv[3]);
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: win_tests main|console <report> | exe-dir <report> <tail> <min-length>\n");
        return 2;
    }
    Report report(argv[2]);
    if (mode == L"main") {
        return run_main(report);
    }
    if (mode == L"console") {
        return run_console(report);
    }
    if (mode == L"exe-dir" && argc == 5) {
        return check_executable_dir(report, argv[3], static_cast<std::size_t>(_wtoi(argv[4])));
    }
    return 2;
}
