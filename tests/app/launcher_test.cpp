// The built launcher as a player runs it: copied into a folder of its own, offscreen, against a
// stand-in of the test's own on free ports, whose addresses a test build takes from the
// environment. Skipped for a build without that (a player's build).
#include "app/config.h"
#include "tests/support/desktop.h"
#include "tests/support/logging_proxy.h"
#include "tests/support/standin.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iconv.h>
#include <iostream>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sstream>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>

extern char** environ;

namespace vorn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ClosedPort;
using testing::occurrences;
using testing::StandIn;

bool built_for_stand_in() {
    return VORN_LAUNCHER_TAKES_TEST_ADDRESSES;
}

// The addresses the next launcher runs are given (VORN_TEST_* entries): the current test's
// stand-in, or addresses where nothing answers.
std::vector<std::string> site_environment;

// The page script comes sooner than a player's 2 s, but for the tests about that delay, which ask
// for the player's (DELAY_OF_PLAYERS).
std::vector<std::string> addresses_environment(const std::string& update_site, const std::string& portal) {
    return {"VORN_TEST_UPDATE_SITE=" + update_site, "VORN_TEST_GAME_URL=" + portal + "/",
            "VORN_TEST_BASE_URI=" + portal, "VORN_TEST_INJECTION_DELAY_MS=300"};
}
const std::string DELAY_OF_PLAYERS = "VORN_TEST_INJECTION_DELAY_MS=2000";

template <typename Condition> bool eventually(Condition condition, std::chrono::milliseconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

// The environment of a run with a private home: its profile, its desktop and no display.
std::vector<std::string> environment_for(const fs::path& home, const std::vector<std::string>& extra_environment) {
    std::vector<std::string> environment = testing::private_desktop_environment(home);
    environment.insert(environment.end(), site_environment.begin(), site_environment.end());
    environment.insert(environment.end(),
                       {"XDG_RUNTIME_DIR=" + (home / "runtime").string(), "DISPLAY=:vorn-test",
                        "QT_QPA_PLATFORM=offscreen", "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu",
                        "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")});
    for (const auto& extra : extra_environment) {
        const auto name = extra.substr(0, extra.find('=')) + "=";
        std::erase_if(environment, [&](const std::string& entry) { return entry.starts_with(name); });
        if (extra.find('=') != std::string::npos) {
            environment.push_back(extra);
        }
    }
    return environment;
}

// Where the launcher's standard output goes: a file, nowhere, a pipe nobody reads, a
// pseudo-terminal of 40 columns whose screen output is copied into the file, or such a terminal
// as the controlling terminal of a session of the launcher's own, which hang_up() closes.
enum class Output { file, closed, broken_pipe, narrow_terminal, own_terminal };

// One run of the launcher in `dir`, with a private home for its profile and desktop.
class Launcher {
public:
    // An entry of `extra_environment` replaces the variable of its name; a bare name removes it.
    // `wrapper` is a command that starts the launcher, given as its last argument.
    Launcher(const fs::path& dir, const fs::path& home, Output output = Output::file,
             std::vector<std::string> extra_environment = {}, std::vector<std::string> wrapper = {},
             const fs::path& start_folder = {})
        : log_(dir / "console.log"), errors_(dir / "errors.log") {
        // Removed first: a helper that the last run's engine forked may still map the old copy for a
        // moment, and a file being run cannot be written over (it can be unlinked).
        fs::remove(dir / "vorn-launcher");
        fs::copy_file(VORN_LAUNCHER, dir / "vorn-launcher");
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        int pipe_fds[2] = {-1, -1};
        int terminal_side = -1;
        if (!start_folder.empty()) {
            posix_spawn_file_actions_addchdir_np(&files, start_folder.c_str());
        }
        posix_spawn_file_actions_addopen(&files, STDERR_FILENO, errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (output == Output::file) {
            posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        } else if (output == Output::narrow_terminal || output == Output::own_terminal) {
            winsize size{};
            size.ws_row = 24;
            size.ws_col = 40;
            if (openpty(&terminal_, &terminal_side, nullptr, nullptr, &size) != 0) {
                throw std::runtime_error("openpty");
            }
            fcntl(terminal_, F_SETFD, FD_CLOEXEC);
            fcntl(terminal_side, F_SETFD, FD_CLOEXEC);
            if (output == Output::narrow_terminal) {
                posix_spawn_file_actions_adddup2(&files, terminal_side, STDOUT_FILENO);
            } else {
                // Opened by the new session's leader, it becomes the session's terminal.
                posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, ptsname(terminal_), O_RDWR, 0);
                posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
            }
        } else if (output == Output::closed) {
            posix_spawn_file_actions_addclose(&files, STDOUT_FILENO);
        } else {
            if (pipe(pipe_fds) != 0) {
                throw std::runtime_error("pipe");
            }
            close(pipe_fds[0]); // nobody reads: every write is a broken pipe
            posix_spawn_file_actions_adddup2(&files, pipe_fds[1], STDOUT_FILENO);
        }
        std::vector<std::string> environment = environment_for(home, extra_environment);
        fs::create_directories(home / "runtime");
        fs::permissions(home / "runtime", fs::perms::owner_all);
        std::vector<char*> envp;
        for (auto& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        wrapper.push_back((dir / "vorn-launcher").string());
        std::vector<char*> argv;
        for (auto& argument : wrapper) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        const int failed = posix_spawnp(&pid_, argv[0], &files, &attributes, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attributes);
        if (failed != 0) {
            throw std::runtime_error("cannot start the launcher: " + std::string(std::strerror(failed)));
        }
        if (pipe_fds[1] >= 0) {
            close(pipe_fds[1]);
        }
        if (terminal_side >= 0) {
            close(terminal_side);
            // Drained all along, so that the launcher never waits on a full terminal; ends when
            // the last process holding the terminal has closed it, or at a hang-up.
            screen_ = std::thread([this] {
                const int file = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                char bytes[4096];
                while (!hang_up_) {
                    pollfd ready{terminal_, POLLIN, 0};
                    if (const int polled = poll(&ready, 1, 50); polled <= 0) {
                        if (polled == 0 || errno == EINTR) {
                            continue;
                        }
                        break;
                    }
                    const ssize_t n = read(terminal_, bytes, sizeof bytes);
                    if (n < 0 && errno == EINTR) {
                        continue;
                    }
                    if (n <= 0 || write(file, bytes, static_cast<std::size_t>(n)) != n) {
                        break;
                    }
                }
                if (hang_up_) {
                    close(terminal_);
                    terminal_ = -1;
                }
                close(file);
            });
        }
    }
    ~Launcher() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (screen_.joinable()) {
            screen_.join();
        }
        if (terminal_ >= 0) {
            close(terminal_);
        }
    }

    std::string output() const { return testing::read_file(log_); }
    std::string errors() const { return testing::read_file(errors_); }
    pid_t pid() const { return pid_; }
    bool wait_for_output(const std::string& text, std::chrono::milliseconds limit = 30s) const {
        return eventually([&] { return output().find(text) != std::string::npos; }, limit);
    }
    // The exit status once it ends by itself, or -1 if it is still running after `limit`.
    int wait_for_exit(std::chrono::milliseconds limit = 20s) {
        int status = 0;
        const bool ended = eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
        if (!ended) {
            return -1;
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    int terminate(int signal = SIGTERM) {
        kill(pid_, signal);
        return wait_for_exit();
    }
    // Closes the terminal, as closing its window does: the system sends the hang-up itself.
    int hang_up() {
        hang_up_ = true;
        if (screen_.joinable()) {
            screen_.join();
        }
        return wait_for_exit();
    }

private:
    fs::path log_;
    fs::path errors_;
    pid_t pid_ = -1;
    int terminal_ = -1;
    std::atomic<bool> hang_up_ = false;
    std::thread screen_;
};

class LauncherRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (!built_for_stand_in()) {
            GTEST_SKIP() << "built for the real addresses";
        }
        root = fs::temp_directory_path() / ("vorn-run-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "app");
        fs::create_directories(root / "home");
        closed_ = std::make_unique<ClosedPort>();
        closed_url_ = closed_->url();
        site_environment = addresses_environment(closed_url_, closed_url_);
    }
    void TearDown() override {
        fs::remove_all(root);
        site_environment.clear();
        closed_.reset();
    }

    // The stand-in on free ports, which the launchers started after it are pointed at.
    StandIn start_site() {
        StandIn site;
        site_environment = addresses_environment(site.update_url(), site.portal_url());
        return site;
    }
    // The same with the update site's address where nothing answers.
    StandIn start_portal_only() {
        StandIn site;
        site_environment = addresses_environment(closed_url_, site.portal_url());
        return site;
    }

    // A game client registered for vorn:// in the private home: it writes the address it gets to
    // the file returned, and its PID beside it, then stays running.
    fs::path register_game_client(const fs::path& home) {
        const fs::path received = root / "received.txt";
        testing::register_handler(home, "vorn",
                                  "#!/bin/sh\necho $$ > '" + (root / "client.pid").string() +
                                      "'\nprintf '%s' \"$1\" > '" + received.string() + "'\nexec sleep 30\n");
        return received;
    }

    fs::path root;
    // Where nothing answers.
    std::string closed_url_;

private:
    std::unique_ptr<ClosedPort> closed_; // where nothing answers, for the test's length
};

// The stand-in's token for a logged-in player.
std::string site_token() {
    return "t0k&en 42";
}

std::string runtime_prefix_removed(std::string output) {
    // The two version lines name this machine's compiler and engine; check their shape only.
    for (const std::string label : {"[VORN] Runtime: ", "[VORN] Browser engine: "}) {
        const auto at = output.find(label);
        if (at != std::string::npos) {
            output.erase(at + label.size(), output.find('\n', at) - at - label.size());
        }
    }
    return output;
}

// What every start writes first, with the version lines' values removed as above.
std::string opening_lines() {
    return "\n========================================\n"
           "       VORN FLASH LAUNCHER\n"
           "========================================\n"
           "[VORN] Runtime: \n"
           "[VORN] Browser engine: \n" +
           std::string(geteuid() == 0 ? "[VORN] Running as root: the browser engine's sandbox is off.\n" : "");
}

TEST_F(LauncherRun, WritesEveryStageInOrderAndStopsCleanlyOnSigterm) {
    auto site = start_site();
    site.configure({{"notice_b64", testing::base64("Nowa wersja!\nZażółć <b>gęślą</b>")}});
    Launcher launcher(root / "app", root / "home");
    ASSERT_TRUE(launcher.wait_for_output("[VORN] JavaScript sent.\n")) << launcher.output();
    EXPECT_EQ(launcher.terminate(), 0);
    const std::string portal = site.portal_url() + "/";
    EXPECT_EQ(runtime_prefix_removed(launcher.output()),
              opening_lines() +
                  "[VORN] Proxy: none\n"
                  "\n[VORN] Checking client.swf...\n"
                  "[VORN] client.swf does not exist.\n"
                  "[VORN] Downloading client.swf...\n"
                  "[VORN] client.swf downloaded (4096 bytes).\n"
                  "\n[VORN] ========================================\n"
                  "[VORN] CHECKING INFO (TXT FILE)\n"
                  "==========================================\n"
                  "[VORN] Found content in informacja.txt (32 chars).\n"
                  "[VORN] First 100 chars: Nowa wersja!\uFFFDZażółć <b>gęślą</b>...\n"
                  "\n[VORN] *** UPDATE DETECTED! ***\n"
                  "[VORN] Content: Nowa wersja!<br>Zażółć <b>gęślą</b>...\n"
                  "[VORN] Notification (alert) will be shown in the game window.\n"
                  "\n[VORN] Starting WebView...\n"
                  "\n[VORN] ========================================\n"
                  "[VORN] EVENT: window.events.loaded\n"
                  "[VORN] URL: " +
                  portal +
                  "\n"
                  "[VORN] ========================================\n"
                  "[VORN] Injecting JavaScript...\n"
                  "[VORN] JavaScript sent.\n"
                  "[VORN] WebView finished.\n");
    EXPECT_NE(launcher.output().find("[VORN] Browser engine: Qt WebEngine 6."), std::string::npos);
    EXPECT_EQ(testing::read_file(root / "app/client.swf"), testing::served_bytes(4096));
    EXPECT_FALSE(fs::exists(root / "app/client.swf.tmp"));
    // The profile lives in the per-user data place, the cache in the cache place.
    EXPECT_TRUE(fs::is_directory(root / "home/data/vornhald-launcher/profile"));
    EXPECT_TRUE(fs::is_directory(root / "home/cache/vornhald-launcher/profile"));
}

// The page reports its load, and the notice overlay's text as soon as the page script has drawn it.
const std::string PAGE_REPORTS = R"(<script>
addEventListener("load", function () { navigator.sendBeacon("/__beacon/portal-loaded"); });
var reported = setInterval(function () {
  var overlay = document.getElementById("vorn-alert-overlay");
  if (!overlay) return;
  clearInterval(reported);
  navigator.sendBeacon("/__beacon/overlay?count=" + document.querySelectorAll("#vorn-alert-overlay").length +
                       "&text=" + encodeURIComponent(overlay.textContent));
}, 50);
</script>)";

// When the site's log first saw a request whose path starts with `prefix` (0 for never); an
// empty `method` stands for any.
double first_time(const nlohmann::json& log, const std::string& method, const std::string& prefix) {
    for (const auto& entry : log) {
        if ((method.empty() || entry["method"] == method) && entry["path"].get<std::string>().starts_with(prefix)) {
            return entry["time"].get<double>();
        }
    }
    return 0;
}

// An update site far slower than the portal: the portal's page loads while the client file is
// still being checked, yet the console reads as for any start, and the page gets the notice once,
// after the stages.
TEST_F(LauncherRun, APortalFasterThanTheUpdateSiteKeepsTheConsoleOrder) {
    auto site = start_site();
    constexpr double head_delay = 6;
    site.configure(
        {{"head_delay", head_delay}, {"notice_b64", testing::base64("Nowa wersja!")}, {"home_extra", PAGE_REPORTS}});
    testing::write_file(root / "app/client.swf", testing::served_bytes(4096));
    Launcher launcher(root / "app", root / "home", Output::file, {DELAY_OF_PLAYERS});
    ASSERT_TRUE(launcher.wait_for_output("[VORN] JavaScript sent.\n", 60s)) << launcher.output();
    ASSERT_TRUE(eventually([&] { return site.count("/__beacon/overlay") > 0; })) << launcher.output();
    std::this_thread::sleep_for(3s); // a second injection would come 2 s after the first
    EXPECT_EQ(launcher.terminate(), 0);

    const auto log = site.log();
    const double head_at = first_time(log, "HEAD", "/client.swf");
    const double loaded_at = first_time(log, "", "/__beacon/portal-loaded");
    ASSERT_GT(head_at, 0) << log.dump(1);
    ASSERT_GT(loaded_at, 0) << log.dump(1);
    EXPECT_LT(loaded_at, head_at + head_delay) << "the portal's page did not load during the stages";
    EXPECT_EQ(site.count("/__beacon/overlay?count=1&text="), 1) << log.dump(1);
    EXPECT_GT(site.count("/__beacon/overlay?count=1&text=Game%20UpdateNowa%20wersja!"), 0) << log.dump(1);
    EXPECT_EQ(runtime_prefix_removed(launcher.output()),
              opening_lines() +
                  "[VORN] Proxy: none\n"
                  "\n[VORN] Checking client.swf...\n"
                  "[VORN] client.swf is up to date.\n"
                  "\n[VORN] ========================================\n"
                  "[VORN] CHECKING INFO (TXT FILE)\n"
                  "==========================================\n"
                  "[VORN] Found content in informacja.txt (12 chars).\n"
                  "[VORN] First 100 chars: Nowa wersja!...\n"
                  "\n[VORN] *** UPDATE DETECTED! ***\n"
                  "[VORN] Content: Nowa wersja!...\n"
                  "[VORN] Notification (alert) will be shown in the game window.\n"
                  "\n[VORN] Starting WebView...\n"
                  "\n[VORN] ========================================\n"
                  "[VORN] EVENT: window.events.loaded\n"
                  "[VORN] URL: " +
                  site.portal_url() + "/" +
                  "\n"
                  "[VORN] ========================================\n"
                  "[VORN] Injecting JavaScript...\n"
                  "[VORN] JavaScript sent.\n"
                  "[VORN] WebView finished.\n");
}

// What a player's terminal shows of a normal start, with neither QT_LOGGING_RULES nor
// XDG_RUNTIME_DIR set: only the launcher's own lines, and nothing on the error stream, though the
// page writes errors and warnings to its console as ads do. With rules of the player's own, the
// engine's start-up dump shows again.
TEST_F(LauncherRun, ANormalStartShowsOnlyTheLaunchersLines) {
    auto site = start_site();
    site.configure({{"home_extra", "<script>console.error('an ad failed'); console.warn('an ad is slow');</script>"}});
    for (const bool player_rules : {false, true}) {
        fs::remove_all(root / "home");
        std::vector<std::string> environment = {"XDG_RUNTIME_DIR", "QT_LOGGING_RULES"};
        if (player_rules) {
            environment.back() = "QT_LOGGING_RULES=qt.webenginecontext.info=true";
        }
        Launcher launcher(root / "app", root / "home", Output::file, environment);
        ASSERT_TRUE(launcher.wait_for_output("[VORN] JavaScript sent.\n")) << launcher.output();
        EXPECT_EQ(launcher.terminate(), 0);
        if (player_rules) {
            EXPECT_NE(launcher.errors().find("qt.webenginecontext:"), std::string::npos) << launcher.errors();
            continue;
        }
        const std::string expected_download = "[VORN] client.swf does not exist.\n"
                                              "[VORN] Downloading client.swf...\n"
                                              "[VORN] client.swf downloaded (4096 bytes).\n";
        EXPECT_EQ(runtime_prefix_removed(launcher.output()), opening_lines() +
                                                                 "[VORN] Proxy: none\n"
                                                                 "\n[VORN] Checking client.swf...\n" +
                                                                 expected_download +
                                                                 "\n[VORN] ========================================\n"
                                                                 "[VORN] CHECKING INFO (TXT FILE)\n"
                                                                 "==========================================\n"
                                                                 "[VORN] informacja.txt file is empty. No update.\n"
                                                                 "\n[VORN] No new updates to display.\n"
                                                                 "\n[VORN] Starting WebView...\n"
                                                                 "\n[VORN] ========================================\n"
                                                                 "[VORN] EVENT: window.events.loaded\n"
                                                                 "[VORN] URL: " +
                                                                 site.portal_url() + "/" +
                                                                 "\n"
                                                                 "[VORN] ========================================\n"
                                                                 "[VORN] Injecting JavaScript...\n"
                                                                 "[VORN] JavaScript sent.\n"
                                                                 "[VORN] WebView finished.\n");
        EXPECT_EQ(launcher.errors(), "");
        fs::remove(root / "app/client.swf");
    }
}

// A start with a stored file of another size and a long notice: the three requests carry exactly
// the compiled User-Agent, the check and the download share one connection while the notice has
// one of its own (it goes out at once), and the content line is cut at 100 characters.
TEST_F(LauncherRun, ThreeRequestsTwoConnectionsAndTheLongNotice) {
    auto site = start_site();
    std::string notice;
    for (int i = 0; notice.size() < 150; ++i) {
        notice += "Line " + std::to_string(i) + " of the notice\n";
    }
    site.configure({{"notice_b64", testing::base64(notice)}});
    testing::write_file(root / "app/client.swf", "old client");
    Launcher launcher(root / "app", root / "home");
    ASSERT_TRUE(launcher.wait_for_output("[VORN] JavaScript sent.\n")) << launcher.output();
    EXPECT_EQ(launcher.terminate(), 0);

    std::string content = notice.substr(0, notice.find_last_not_of('\n') + 1);
    for (auto at = content.find('\n'); at != std::string::npos; at = content.find('\n', at)) {
        content.replace(at, 1, "<br>");
    }
    const std::string output = launcher.output();
    EXPECT_NE(output.find("\n[VORN] Content: " + content.substr(0, 100) + "...\n"), std::string::npos) << output;
    EXPECT_NE(output.find("[VORN] client.swf downloaded (4096 bytes).\n"), std::string::npos) << output;

    std::vector<nlohmann::json> requests;
    nlohmann::json notice_request;
    for (const auto& entry : site.log()) {
        if (entry["port"] == "update" && !entry["path"].get<std::string>().starts_with("/komunikat/")) {
            requests.push_back(entry);
        }
    }
    ASSERT_EQ(requests.size(), 3u) << site.log().dump(1);
    std::erase_if(requests, [&](const nlohmann::json& request) {
        if (request["path"] != "/informacja.txt") {
            return false;
        }
        notice_request = request;
        return true;
    });
    ASSERT_EQ(requests.size(), 2u) << "no notice request: " << site.log().dump(1);
    EXPECT_EQ(requests[0]["method"], "HEAD");
    EXPECT_EQ(requests[1]["method"], "GET");
    EXPECT_EQ(requests[1]["client_port"], requests[0]["client_port"]) << "the download did not reuse the check's";
    EXPECT_NE(notice_request["client_port"], requests[0]["client_port"]);
    requests.push_back(notice_request);
    // Written out here, so that a change to the compiled value shows.
    const std::string user_agent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                                   "Chrome/91.0.4472.124 Safari/537.36";
    for (const auto& request : requests) {
        EXPECT_EQ(request["headers"]["User-Agent"], user_agent) << request.dump();
    }
}

// `bytes` as code points, decoded by the C library; nothing when they are not well-formed UTF-8.
std::optional<std::u32string> code_points(const std::string& bytes) {
    iconv_t convert = iconv_open("UTF-32LE", "UTF-8");
    std::u32string out(bytes.size(), U'\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    char* to = reinterpret_cast<char*>(out.data());
    std::size_t out_left = out.size() * sizeof(char32_t);
    const bool whole = iconv(convert, &in, &in_left, &to, &out_left) != static_cast<std::size_t>(-1) && in_left == 0;
    iconv_close(convert);
    if (!whole) {
        return std::nullopt;
    }
    out.resize(out.size() - out_left / sizeof(char32_t));
    return out;
}

// What is wrong with console bytes as text: ill-formed UTF-8, or a control character (C0, DEL,
// C1) other than the line feed that ends each line. Empty when nothing is.
std::string control_in(const std::string& bytes) {
    const auto text = code_points(bytes);
    if (!text) {
        return "ill-formed UTF-8";
    }
    for (std::size_t at = 0; at < text->size(); ++at) {
        const char32_t c = (*text)[at];
        if ((c < 0x20 && c != U'\n') || (c >= 0x7F && c <= 0x9F)) {
            return "control U+" + std::to_string(static_cast<unsigned>(c)) + " at character " + std::to_string(at);
        }
    }
    return {};
}

std::string line_after(const std::string& output, const std::string& label) {
    const auto at = output.find(label);
    return at == std::string::npos ? std::string()
                                   : output.substr(at + label.size(), output.find('\n', at) - at - label.size());
}

// A notice and a page that try to drive the terminal (title, clipboard, erasing, NULs, forged
// lines), and one whose hundredth character is a letter of two bytes behind a control. The
// console shows each control as U+FFFD and cuts after exactly 100 characters.
TEST_F(LauncherRun, TheConsoleShowsOutsideTextNeverControls) {
    const std::string R = "\uFFFD";
    struct Row {
        std::string name;
        std::string notice;
        std::string first;   // after "[VORN] First 100 chars: ", before "..."
        std::string content; // after "[VORN] Content: ", before "..."
    };
    const std::string a95(95, 'a');
    for (const Row& row : {
             Row{"terminal controls",
                 std::string("A\x1b]0;T\x07"
                             "B\x1b]52;c;aGk=\x07"
                             "C\x1b[2J\x1b[1A"
                             "D") +
                     '\0' +
                     "E\n[VORN] X1\r\x7f"
                     "G\xc2\x9b"
                     "H",
                 "A" + R + "]0;T" + R + "B" + R + "]52;c;aGk=" + R + "C" + R + "[2J" + R + "[1AD" + R + "E" + R +
                     "[VORN] X1" + R + R + "G" + R + "H",
                 "A" + R + "]0;T" + R + "B" + R + "]52;c;aGk=" + R + "C" + R + "[2J" + R + "[1AD" + R +
                     "E<br>[VORN] X1" + R + R + "G" + R + "H"},
             Row{"a two-byte letter at the hundredth character", "\x1b[1m" + a95 + "żółw and more",
                 R + "[1m" + a95 + "ż", R + "[1m" + a95 + "ż"},
         }) {
        SCOPED_TRACE(row.name);
        auto site = start_site();
        // The page's own console messages reach the standard error through Qt's log when its
        // "js" category is on.
        site.configure(
            {{"notice_b64", testing::base64(row.notice)},
             {"home_extra", "<script>console.log('page \\u001b]0;T\\u0007 \\u009b2J\\n[VORN] forged');</script>"}});
        fs::remove_all(root / "home");
        Launcher launcher(root / "app", root / "home", Output::file, {"QT_LOGGING_RULES=js=true"});
        ASSERT_TRUE(launcher.wait_for_output("[VORN] JavaScript sent.\n")) << launcher.output();
        EXPECT_EQ(launcher.terminate(), 0);
        const std::string output = launcher.output();
        EXPECT_EQ(control_in(output), "") << output;
        EXPECT_EQ(control_in(launcher.errors()), "") << launcher.errors();
        EXPECT_NE(launcher.errors().find("js: page " + R + "]0;T" + R + " " + R + "2J\n  [VORN] forged\n"),
                  std::string::npos)
            << launcher.errors();
        EXPECT_EQ(line_after(output, "[VORN] First 100 chars: "), row.first + "...");
        const std::string content = line_after(output, "[VORN] Content: ");
        EXPECT_EQ(content, row.content + "...");
        EXPECT_LE(code_points(content).value_or(U"").size(), 103u);
        EXPECT_EQ(output.find("\n[VORN] forged"), std::string::npos);
        EXPECT_EQ(output.find("\n[VORN] X1"), std::string::npos);
    }
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t begin = 0;
    for (std::size_t at; (at = text.find(separator, begin)) != std::string::npos; begin = at + 1) {
        parts.push_back(text.substr(begin, at - begin));
    }
    parts.push_back(text.substr(begin));
    return parts;
}

// On a terminal of 40 columns the download's progress line never reaches the last column, so it
// never wraps and leaves no stale lines; the line after it starts clean.
TEST_F(LauncherRun, TheProgressLineFitsANarrowTerminal) {
    auto site = start_site();
    site.configure({{"swf_size", 300000}, {"get_rate", 100000}});
    Launcher launcher(root / "app", root / "home", Output::narrow_terminal);
    ASSERT_TRUE(launcher.wait_for_output("[VORN] JavaScript sent.")) << launcher.output();
    EXPECT_EQ(launcher.terminate(), 0);
    std::string screen = launcher.output();
    for (auto at = screen.find("\r\n"); at != std::string::npos; at = screen.find("\r\n", at)) {
        screen.erase(at, 1); // the terminal's own line ends
    }
    int drawn = 0;
    bool downloaded_line_clean = false;
    for (const auto& line : split(screen, '\n')) {
        const auto segments = split(line, '\r');
        for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
            EXPECT_LE(code_points(segments[i]).value_or(U"").size(), 39u) << "[" << segments[i] << "]";
            drawn += segments[i].find("[VORN]") != std::string::npos ? 1 : 0;
        }
        downloaded_line_clean =
            downloaded_line_clean ||
            (segments.size() > 1 && segments.back() == "[VORN] client.swf downloaded (300000 bytes).");
    }
    EXPECT_GT(drawn, 3) << screen;
    EXPECT_TRUE(downloaded_line_clean) << screen;
}

TEST(LauncherSettings, ClientCeilingIsTwoGibibytes) {
    EXPECT_EQ(config::MAX_CLIENT_BYTES, 2ull << 30);
}

TEST_F(LauncherRun, OpensThePortalEvenWithTheUpdateSiteDown) {
    auto site = start_portal_only();
    Launcher launcher(root / "app", root / "home");
    ASSERT_TRUE(launcher.wait_for_output("[VORN] JavaScript sent.\n")) << launcher.output();
    EXPECT_EQ(launcher.terminate(SIGINT), 0); // Ctrl+C stops as cleanly as SIGTERM
    EXPECT_TRUE(launcher.output().ends_with("[VORN] WebView finished.\n"));
    const std::string output = launcher.output();
    for (const std::string line :
         {"[VORN] client.swf does not exist.\n[VORN] Downloading client.swf...\n[VORN] SWF download error: "
          "ConnectionError('",
          "==========================================\n[VORN] Download error: ConnectionError: ",
          "\n\n[VORN] No new updates to display.\n\n[VORN] Starting WebView...\n"}) {
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n---\n" << output;
    }
}

// The update client's three requests go through the proxy that the environment names, unless
// no_proxy sends them around it; the console names the proxy used. http_proxy and HTTP_PROXY are
// read as the window's engine reads them (the window's test has the same rows).
TEST_F(LauncherRun, UpdateRequestsFollowTheEnvironmentsProxy) {
    auto site = start_site();
    testing::LoggingProxy proxy;
    const std::string host = "127.0.0.1";
    struct Row {
        const char* name;
        std::vector<std::string> environment;
        bool through_proxy;
    };
    const Row rows[] = {
        {"http_proxy", {"http_proxy=" + proxy.url()}, true},
        {"ALL_PROXY", {"ALL_PROXY=" + proxy.url()}, true},
        {"credentials not shown", {"http_proxy=http://ann:s3cret@" + proxy.url().substr(7)}, true},
        {"no_proxy names the site", {"http_proxy=" + proxy.url(), "no_proxy=localhost," + host}, false},
        {"NO_PROXY star", {"ALL_PROXY=" + proxy.url(), "NO_PROXY=*"}, false},
        {"HTTP_PROXY alone", {"HTTP_PROXY=" + proxy.url()}, true},
        {"both: http_proxy wins", {"http_proxy=" + proxy.url(), "HTTP_PROXY=http://127.0.0.1:9"}, true},
        {"HTTP_PROXY in a CGI program is a request header", {"HTTP_PROXY=" + proxy.url(), "REQUEST_METHOD=GET"}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        site.reset();
        site.configure({{"notice_b64", testing::base64("Through the proxy")}});
        testing::write_file(root / "app/client.swf", "an older client"); // so that its size is checked first
        Launcher launcher(root / "app", root / "home", Output::file, row.environment);
        ASSERT_TRUE(launcher.wait_for_output("[VORN] Starting WebView...\n")) << launcher.output();
        launcher.terminate();
        const std::string output = launcher.output();
        const std::string named = "[VORN] Proxy: " + (row.through_proxy ? proxy.url() : std::string("none")) + "\n";
        EXPECT_NE(output.find("[VORN] Browser engine: "), std::string::npos);
        EXPECT_NE(output.find(named), std::string::npos) << output;
        EXPECT_EQ(output.find("s3cret"), std::string::npos) << output;
        EXPECT_NE(output.find("[VORN] client.swf downloaded (4096 bytes).\n"), std::string::npos) << output;
        EXPECT_NE(output.find("[VORN] Found content in informacja.txt (17 chars).\n"), std::string::npos) << output;
        int seen = 0;
        for (const auto& request : site.log()) {
            const std::string path = request["path"];
            if (path != "/client.swf" && path != "/informacja.txt") {
                continue;
            }
            ++seen;
            EXPECT_EQ(request["headers"].value("Via", "") == testing::PROXY_VIA, row.through_proxy) << request.dump();
        }
        EXPECT_EQ(seen, 3) << "HEAD and GET of client.swf, GET of informacja.txt";
    }
}

// With no console, or one nobody reads, lines are dropped and the run goes on; none of them may
// land in a file the launcher writes.
TEST_F(LauncherRun, RunsOnWithoutAConsole) {
    auto site = start_site();
    for (const Output output : {Output::closed, Output::broken_pipe}) {
        site.reset();
        fs::remove(root / "app/client.swf");
        Launcher launcher(root / "app", root / "home", output);
        ASSERT_TRUE(eventually([&] { return site.count("/__beacon/loaded") > 0; })) << "the portal never loaded";
        EXPECT_EQ(launcher.terminate(), 0);
        EXPECT_EQ(testing::read_file(root / "app/client.swf"), testing::served_bytes(4096));
    }
}

bool listening(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

// The engine takes nothing from the environment: no remote-debugging port opens, and a proxy that
// would see every request (loopback included) sees none.
TEST_F(LauncherRun, TakesNoEngineSettingsFromTheEnvironment) {
    auto site = start_site();
    constexpr int asked_by_variable = 47911, asked_by_flag = 47912;
    ASSERT_FALSE(listening(asked_by_variable) || listening(asked_by_flag));
    Launcher launcher(
        root / "app", root / "home", Output::file,
        {"QTWEBENGINE_REMOTE_DEBUGGING=127.0.0.1:" + std::to_string(asked_by_variable),
         "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu --remote-debugging-port=" + std::to_string(asked_by_flag) +
             " --proxy-server=" + site.foreign_url() + " --proxy-bypass-list=<-loopback> --disable-web-security"});
    ASSERT_TRUE(launcher.wait_for_output("[VORN] JavaScript sent.\n")) << launcher.output();
    EXPECT_GT(site.count("/__beacon/loaded"), 0);
    EXPECT_FALSE(listening(asked_by_variable));
    EXPECT_FALSE(listening(asked_by_flag));
    EXPECT_EQ(launcher.terminate(), 0);
    for (const auto& entry : site.log()) {
        EXPECT_NE(entry["port"], "foreign") << entry.dump();
    }
    const bool root_user = geteuid() == 0;
    EXPECT_EQ(occurrences(launcher.output(), "[VORN] Running as root: the browser engine's sandbox is off.\n"),
              root_user ? 1 : 0);
}

bool sent_session_cookie(StandIn& site) {
    for (const auto& entry : site.log()) {
        if (entry["port"] == "portal" && entry["path"] == "/" && entry["headers"].contains("Cookie") &&
            entry["headers"]["Cookie"].get<std::string>().find("vorn_session=") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// However the launcher is asked to stop (a closed terminal sends SIGHUP), a login made just
// before is still there at the next start, and the lock is let go.
TEST_F(LauncherRun, LoginSurvivesARestartAfterEachWayOfStopping) {
    auto site = start_site();
    struct Row {
        std::string name;
        Output output;
        std::function<int(Launcher&)> stop;
    };
    for (const Row& row : {
             Row{"SIGTERM", Output::file, [](Launcher& launcher) { return launcher.terminate(SIGTERM); }},
             Row{"SIGHUP", Output::file, [](Launcher& launcher) { return launcher.terminate(SIGHUP); }},
             Row{"its terminal closed", Output::own_terminal, [](Launcher& launcher) { return launcher.hang_up(); }},
         }) {
        SCOPED_TRACE(row.name);
        fs::remove_all(root / "home");
        site.reset();
        site.configure({{"auto_login", true}});
        {
            Launcher first(root / "app", root / "home", row.output);
            ASSERT_TRUE(eventually([&] { return site.count("/__beacon/logged-in") > 0; })) << first.output();
            std::this_thread::sleep_for(1s);
            EXPECT_EQ(row.stop(first), 0) << first.output();
            if (row.output == Output::file) { // with no terminal left, the last line has nowhere to go
                EXPECT_TRUE(first.output().ends_with("[VORN] WebView finished.\n")) << first.output();
            }
        }
        site.reset();
        Launcher second(root / "app", root / "home");
        ASSERT_TRUE(eventually([&] { return site.count("/__beacon/loaded") > 0; })) << second.output();
        EXPECT_TRUE(sent_session_cookie(site)) << site.log().dump(1);
        EXPECT_EQ(second.output().find("already running"), std::string::npos) << "the lock was not let go";
        EXPECT_EQ(second.terminate(), 0);
    }
}

// The descriptors the game client's shell holds, as "number kind" lines, read by a child of it.
// The client then stays (but not for the test's own run of xdg-open, which waits for it).
std::string fd_listing_script(const fs::path& listing) {
    return "#!/bin/sh\n(for f in /proc/$$/fd/*; do t=$(readlink \"$f\"); case $t in pipe:*) k=pipe ;; "
           "socket:*) k=socket ;; anon_inode:*) k=anon ;; *) k=file ;; esac; echo \"${f##*/} $k\"; done | sort -n) > "
           "'" +
           listing.string() + ".part' && mv '" + listing.string() + ".part' '" + listing.string() + "'\necho $$ > '" +
           listing.string() + ".pid'\ncase $1 in vorn://alone) ;; *) exec sleep 30 ;; esac\n";
}

// xdg-open started by the test itself with nothing but 0 to 2: the descriptors that xdg-open
// hands on of its own (a pipe, and the shell's script file), which the launcher cannot change.
void open_alone(const fs::path& home, const std::string& address) {
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&files, 3);
    auto environment = environment_for(home, {});
    std::vector<char*> envp;
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(address.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdg-open", &files, nullptr, argv, envp.data()) == 0) {
        waitpid(pid, nullptr, 0);
    }
    posix_spawn_file_actions_destroy(&files);
}

// Processes of the launcher copy or of the engine that carry `marker` in their environment.
// Ends the stand-in game client whose PID its script wrote, and nothing else: the client may be
// long gone and its number taken by another process of the machine.
void end_game_client(const fs::path& pid_file) {
    const pid_t client = std::atoi(testing::read_file(pid_file).c_str());
    std::ifstream command_line("/proc/" + std::to_string(client) + "/cmdline");
    std::string program;
    if (client > 0 && std::getline(command_line, program, '\0') && program == "sleep") {
        kill(client, SIGTERM);
    }
}

std::vector<pid_t> processes_marked(const std::string& marker) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const pid_t pid = std::atoi(entry.path().filename().c_str());
        std::error_code error;
        const auto program = fs::read_symlink(entry.path() / "exe", error).filename().string();
        if (pid <= 0 || error || (program != "vorn-launcher" && program != "QtWebEngineProcess")) {
            continue;
        }
        const std::string environment = testing::read_file(entry.path() / "environ");
        if (environment.find(std::string(1, '\0') + marker + '\0') != std::string::npos) {
            found.push_back(pid);
        }
    }
    return found;
}

// After Play the game client holds only what xdg-open itself gives it, and once the launcher has
// ended nothing of it or of its engine stays behind.
TEST_F(LauncherRun, TheGameClientStartsCleanAndNothingStaysBehind) {
    const fs::path home = root / "home";
    const fs::path listing = root / "fds.txt";
    testing::register_handler(home, "vorn", fd_listing_script(listing));
    open_alone(home, "vorn://alone");
    ASSERT_TRUE(eventually([&] { return fs::exists(listing); }, 10s));
    const std::string alone = testing::read_file(listing);
    EXPECT_NE(alone.find("0 file\n1 file\n2 file\n"), std::string::npos) << alone;
    fs::remove(listing);

    auto site = start_site();
    site.configure({{"auto_login", true}, {"auto_play", true}});
    const std::string marker = "VORN_TEST_RUN=" + root.string();
    Launcher launcher(root / "app", home, Output::file, {marker});
    EXPECT_EQ(launcher.wait_for_exit(40s), 0) << launcher.output();
    ASSERT_TRUE(eventually([&] { return fs::exists(listing); }, 10s)) << launcher.output();
    EXPECT_EQ(testing::read_file(listing), alone);
    EXPECT_TRUE(eventually([&] { return processes_marked(marker).empty(); }, 3s))
        << processes_marked(marker).size() << " processes of the launcher or its engine are left";
    for (const pid_t left : processes_marked(marker)) {
        kill(left, SIGKILL);
    }
    end_game_client(listing.string() + ".pid");
}

// Relative XDG folders are ignored, as the XDG rules say: the profile and the cache go to their
// default places in the home, not under the folder the launcher was started from.
TEST_F(LauncherRun, RelativeXdgFoldersAreIgnored) {
    auto site = start_site();
    site.configure({{"auto_login", true}});
    const fs::path start = root / "start";
    fs::create_directories(start);
    Launcher launcher(root / "app", root / "home", Output::file,
                      {"XDG_DATA_HOME=data", "XDG_CACHE_HOME=./cache", "XDG_CONFIG_HOME=config",
                       "XDG_RUNTIME_DIR=runtime", "XDG_DATA_DIRS=share:" + (root / "none").string()},
                      {}, start);
    ASSERT_TRUE(eventually([&] { return site.count("/__beacon/logged-in") > 0; })) << launcher.output();
    EXPECT_EQ(launcher.terminate(), 0);
    EXPECT_TRUE(fs::is_empty(start)) << fs::begin(fs::directory_iterator(start))->path();
    EXPECT_TRUE(fs::is_directory(root / "home/.local/share/vornhald-launcher/profile"));
    EXPECT_TRUE(fs::is_directory(root / "home/.cache/vornhald-launcher/profile"));
}

// A player's whole launch: the portal loads, the panel appears, Play (pressed by the portal's own
// script, as a click would) hands the exact address to the registered game client, the page
// says so, and 1.5 s later the launcher ends by itself.
TEST_F(LauncherRun, PlayHandsTheTokenToTheGameClientAndCloses) {
    auto site = start_site();
    const std::string token = "t0k&en 42 \xC5\xBC";
    site.configure({{"auto_login", true}, {"auto_play", true}, {"token", token}});
    const fs::path home = root / "home";
    const fs::path received = register_game_client(home);

    Launcher launcher(root / "app", home);
    const int status = launcher.wait_for_exit(40s);
    const std::string output = launcher.output();
    EXPECT_EQ(status, 0) << output;
    const std::string origin = site.portal_url();
    EXPECT_EQ(testing::read_file(received), "vorn://" + token + "&baseUri=" + origin);
    EXPECT_EQ(output.find(token), std::string::npos) << "the token reached the console";
    EXPECT_NE(output.find("[VORN] Protocol vorn:// called. Client.exe should start.\n[VORN] WebView finished.\n"),
              std::string::npos)
        << output;
    EXPECT_GT(site.count("/__beacon/status?text=Flash%20client%20started!"), 0) << site.log().dump(1);

    // The game client outlives the launcher.
    const pid_t client = std::atoi(testing::read_file(root / "client.pid").c_str());
    ASSERT_GT(client, 0);
    EXPECT_EQ(kill(client, 0), 0) << "the game client did not survive the launcher";
    end_game_client(root / "client.pid");
}

// A kept window place of any shape, as a damaged disk or another version of the launcher may
// leave it: each start says so in one line, opens the window and reaches the portal, and the
// window's close writes the file anew.
TEST_F(LauncherRun, AKeptWindowPlaceOfAnyShapeIsPassedOverAndWrittenAnew) {
    auto site = start_site();
    site.configure({{"auto_login", true}, {"auto_play", true}});
    const fs::path home = root / "home";
    register_game_client(home);
    const fs::path kept = home / "data/vornhald-launcher/profile/window.json";
    const std::string line = "[VORN] The window's kept place (window.json) cannot be used; the window opens in its "
                             "first place, and the file is written anew when it closes.\n";
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"a number for kind", R"({"kind": 5, "x": 100, "y": 80, "width": 1000, "height": 700, "maximized": false})"},
        {"strings for sizes",
         R"({"kind": "vorn-window-place", "x": 100, "y": 80, "width": "1000", "height": "700", "maximized": false})"},
        {"an array", R"([{"kind": "vorn-window-place", "x": 100, "y": 80, "width": 1000, "height": 700}])"},
        {"deep nesting", std::string(500, '[') + std::string(500, ']')},
        {"not JSON", "x=100 y=80\n\xff\xfe"},
        {"empty", ""},
    };
    for (const auto& [name, text] : rows) {
        SCOPED_TRACE(name);
        fs::create_directories(kept.parent_path());
        testing::write_file(kept, text);
        Launcher launcher(root / "app", home);
        const int status = launcher.wait_for_exit(40s);
        const std::string output = launcher.output();
        EXPECT_EQ(status, 0) << output << launcher.errors();
        EXPECT_EQ(testing::occurrences(output, line), 1) << output;
        EXPECT_NE(output.find("[VORN] Protocol vorn:// called. Client.exe should start.\n"), std::string::npos)
            << output;
        const auto written = nlohmann::json::parse(testing::read_file(kept), nullptr, false);
        ASSERT_TRUE(written.is_object()) << testing::read_file(kept);
        EXPECT_EQ(written.value("kind", nlohmann::json()), "vorn-window-place");
        EXPECT_TRUE(written.value("width", nlohmann::json()).is_number_integer()) << written.dump();
        EXPECT_TRUE(written.value("maximized", nlohmann::json()).is_boolean()) << written.dump();
        end_game_client(root / "client.pid");
    }
}

// An alert that holds the page after the hand-over keeps the page script from closing the window;
// the launcher still ends by itself, the dialog with it.
TEST_F(LauncherRun, EndsAfterPlayEvenWhileADialogHoldsThePage) {
    auto site = start_site();
    const std::string alert_after_start = R"(<script>
setInterval(function () {
  var status = document.getElementById("vorn-flash-launcher-status");
  if (window.alerted || !status || status.textContent !== "Flash client started!") return;
  window.alerted = true;
  setTimeout(function () { navigator.sendBeacon("/__beacon/alert"); alert("Thanks for playing"); }, 300);
}, 20);
</script>)";
    site.configure({{"auto_login", true}, {"auto_play", true}, {"home_extra", alert_after_start}});
    const fs::path home = root / "home";
    fs::create_directories(home / "data/applications");
    fs::create_directories(home / "config");
    testing::write_file(root / "client.sh", "#!/bin/sh\nexit 0\n");
    fs::permissions(root / "client.sh", fs::perms::owner_all);
    testing::write_file(home / "data/applications/vorn-client.desktop",
                        "[Desktop Entry]\nType=Application\nName=Client\nExec=" + (root / "client.sh").string() +
                            " %u\nMimeType=x-scheme-handler/vorn;\n");
    testing::write_file(home / "config/mimeapps.list",
                        "[Default Applications]\nx-scheme-handler/vorn=vorn-client.desktop\n");

    Launcher launcher(root / "app", home);
    ASSERT_TRUE(eventually([&] { return site.count("/__beacon/alert") > 0; }, 40s)) << launcher.output();
    // The page's own close was due 1.5 s after the status, the host's 3 s after the hand-over; the
    // limit is generous for a loaded machine, and without the host's close it would never end.
    EXPECT_EQ(launcher.wait_for_exit(10s), 0) << launcher.output();
    EXPECT_NE(launcher.output().find("[VORN] Protocol vorn:// called. Client.exe should start.\n"), std::string::npos);
}

// A play-now address that the portal redirects to another site, which answers with a token and
// lets the portal's page read it: nothing is handed over, and the page says why.
TEST_F(LauncherRun, PlayTakesNoTokenFromAnotherSite) {
    auto site = start_site();
    site.configure({{"auto_login", true}, {"auto_play", true}, {"play_to_foreign", true}});
    const fs::path received = register_game_client(root / "home");
    Launcher launcher(root / "app", root / "home");
    ASSERT_TRUE(eventually([&] {
        return site.count("/__beacon/status?text=No%20game%20start%20address%20found.") > 0;
    })) << launcher.output()
        << site.log().dump(1);
    EXPECT_GT(site.count("/play/start"), 1) << "the redirect was not followed to the other site";
    EXPECT_EQ(launcher.terminate(), 0);
    EXPECT_FALSE(fs::exists(received));
    EXPECT_EQ(occurrences(launcher.output(), "[VORN] STARTING VIA PROTOCOL vorn://"), 0) << launcher.output();
}

// A second launcher on the same profile writes one line, asks the first to raise its window and
// ends with 0 at once: it neither checks its client file nor opens the profile.
TEST_F(LauncherRun, ASecondLauncherRaisesTheFirstAndTouchesNothing) {
    auto site = start_site();
    Launcher first(root / "app", root / "home");
    ASSERT_TRUE(first.wait_for_output("[VORN] JavaScript sent.\n")) << first.output();

    fs::create_directories(root / "app2");
    testing::write_file(root / "app2/client.swf", "an old client file");
    const auto written = fs::last_write_time(root / "app2/client.swf");
    const int requests = static_cast<int>(site.log().size());
    const auto started = std::chrono::steady_clock::now();
    Launcher second(root / "app2", root / "home");
    EXPECT_EQ(second.wait_for_exit(10s), 0) << second.output();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    const std::string output = runtime_prefix_removed(second.output());
    EXPECT_EQ(output, opening_lines() + "[VORN] The launcher is already running.\n");
    EXPECT_EQ(testing::read_file(root / "app2/client.swf"), "an old client file");
    EXPECT_EQ(fs::last_write_time(root / "app2/client.swf"), written);
    EXPECT_FALSE(fs::exists(root / "app2/client.swf.tmp"));
    EXPECT_EQ(static_cast<int>(site.log().size()), requests) << "the second launcher reached the update site";
    EXPECT_TRUE(first.wait_for_output("[VORN] Another start asked for the window: bringing it to the front.\n", 5s))
        << first.output();
    EXPECT_EQ(first.terminate(), 0);
}

// An X server of its own that lets in only those with its cookie: every connection of a program
// without it is refused during the set-up. Ended by its PID.
class RefusingDisplay {
public:
    explicit RefusingDisplay(const fs::path& dir) {
        const fs::path cookies = dir / "server.auth";
        const std::string add =
            "xauth -q -i -f '" + cookies.string() + "' add :0 MIT-MAGIC-COOKIE-1 " + "0123456789abcdef0123456789abcdef";
        if (std::system(add.c_str()) != 0) {
            throw std::runtime_error("xauth failed");
        }
        int fds[2];
        if (pipe(fds) != 0) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_adddup2(&files, fds[1], 3);
        posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const std::string auth = cookies.string();
        const char* argv[] = {"Xvfb", "-displayfd", "3", "-auth", auth.c_str(), "-nolisten", "tcp", nullptr};
        if (posix_spawnp(&pid_, "Xvfb", &files, nullptr, const_cast<char**>(argv), environ) != 0) {
            throw std::runtime_error("cannot start Xvfb");
        }
        posix_spawn_file_actions_destroy(&files);
        close(fds[1]);
        char number[16] = {};
        const auto got = read(fds[0], number, sizeof number - 1);
        close(fds[0]);
        if (got <= 0) {
            throw std::runtime_error("Xvfb gave no display number");
        }
        display_ = ":" + std::string(number, strcspn(number, "\n"));
    }
    ~RefusingDisplay() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    const std::string& name() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// With no display to be had, the stages still run in full, with their usual lines, and only then
// does the window fail: the client file is brought up to date and no temporary file stays.
TEST_F(LauncherRun, WithoutADisplayTheStagesRunInFullAndThenTheWindowFails) {
    auto site = start_site();
    site.configure({{"notice_b64", testing::base64("Przerwa techniczna")}});
    RefusingDisplay refusing(root);
    struct Row {
        std::string name;
        std::vector<std::string> environment;
    };
    for (const Row& row : {
             Row{"no display at all", {"DISPLAY=", "QT_QPA_PLATFORM="}},
             Row{"nobody listens", {"DISPLAY=:" + std::to_string(500 + getpid() % 400), "QT_QPA_PLATFORM=xcb"}},
             Row{"the server refuses", {"DISPLAY=" + refusing.name(), "QT_QPA_PLATFORM=", "XAUTHORITY=/nowhere"}},
         }) {
        SCOPED_TRACE(row.name);
        fs::remove(root / "app/client.swf");
        Launcher launcher(root / "app", root / "home", Output::file, row.environment);
        const int status = launcher.wait_for_exit(40s);
        const std::string output = runtime_prefix_removed(launcher.output());
        EXPECT_NE(status, 0) << output;
        EXPECT_NE(status, -1) << "still running: " << output;
        EXPECT_TRUE(output.ends_with("\n[VORN] Checking client.swf...\n"
                                     "[VORN] client.swf does not exist.\n"
                                     "[VORN] Downloading client.swf...\n"
                                     "[VORN] client.swf downloaded (4096 bytes).\n"
                                     "\n[VORN] ========================================\n"
                                     "[VORN] CHECKING INFO (TXT FILE)\n"
                                     "==========================================\n"
                                     "[VORN] Found content in informacja.txt (18 chars).\n"
                                     "[VORN] First 100 chars: Przerwa techniczna...\n"
                                     "\n[VORN] *** UPDATE DETECTED! ***\n"
                                     "[VORN] Content: Przerwa techniczna...\n"
                                     "[VORN] Notification (alert) will be shown in the game window.\n"
                                     "\n[VORN] Starting WebView...\n"))
            << output;
        EXPECT_EQ(testing::read_file(root / "app/client.swf"), testing::served_bytes(4096));
        EXPECT_FALSE(fs::exists(root / "app/client.swf.tmp"));
    }
}

// A second start while the first one still downloads finds the first and ends as it always does;
// the first one's download goes on to the end and its window opens.
TEST_F(LauncherRun, ASecondStartDuringTheStagesEndsAtOnce) {
    auto site = start_site();
    site.configure({{"swf_size", 512 * 1024}, {"get_rate", 64 * 1024}});
    Launcher first(root / "app", root / "home");
    ASSERT_TRUE(first.wait_for_output("[VORN] Downloading client.swf...\n")) << first.output();
    fs::create_directories(root / "app2");
    Launcher second(root / "app2", root / "home");
    EXPECT_EQ(second.wait_for_exit(10s), 0) << second.output();
    EXPECT_TRUE(second.output().ends_with("[VORN] The launcher is already running.\n")) << second.output();
    EXPECT_FALSE(fs::exists(root / "app2/client.swf"));
    EXPECT_EQ(first.output().find("[VORN] client.swf downloaded"), std::string::npos)
        << "the download ended before the second start";
    ASSERT_TRUE(first.wait_for_output("[VORN] JavaScript sent.\n")) << first.output();
    EXPECT_NE(first.output().find("[VORN] client.swf downloaded (524288 bytes).\n"), std::string::npos);
    EXPECT_EQ(testing::read_file(root / "app/client.swf"), testing::served_bytes(512 * 1024));
    EXPECT_EQ(first.terminate(), 0);
}

// The X server that tests/host/with_xvfb.sh started, seen as a window manager sees it.
class XServer {
public:
    XServer() : connection_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(connection_) == 0) {
            root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        }
    }
    ~XServer() { xcb_disconnect(connection_); }
    bool there() const { return root_ != 0; }

    // The mapped top-level windows with this title.
    std::vector<xcb_window_t> shown(const std::string& title) {
        std::vector<xcb_window_t> found;
        auto* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr);
        if (tree == nullptr) {
            return found;
        }
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            auto* attributes = xcb_get_window_attributes_reply(
                connection_, xcb_get_window_attributes(connection_, children[i]), nullptr);
            const bool mapped = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            free(attributes);
            if (mapped && name_of(children[i]) == title) {
                found.push_back(children[i]);
            }
        }
        free(tree);
        return found;
    }

    std::pair<int, int> size_of(xcb_window_t window) {
        auto* geometry = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
        const std::pair<int, int> size =
            geometry ? std::pair<int, int>{geometry->width, geometry->height} : std::pair<int, int>{0, 0};
        free(geometry);
        return size;
    }

    // What the window shows now, as one number.
    std::size_t picture(xcb_window_t window) {
        const auto [width, height] = size_of(window);
        auto* image =
            xcb_get_image_reply(connection_,
                                xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                                              static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u),
                                nullptr);
        if (image == nullptr) {
            return 0;
        }
        const std::string_view pixels(reinterpret_cast<const char*>(xcb_get_image_data(image)),
                                      static_cast<std::size_t>(xcb_get_image_data_length(image)));
        const std::size_t hash = std::hash<std::string_view>{}(pixels);
        free(image);
        return hash;
    }

    // What a window manager sends when the player clicks the window's close button.
    void close(xcb_window_t window) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom("WM_PROTOCOLS");
        event.data.data32[0] = atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(connection_);
    }

private:
    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        free(reply);
        return atom;
    }

    std::string name_of(xcb_window_t window) {
        auto* reply = xcb_get_property_reply(
            connection_,
            xcb_get_property(connection_, 0, window, atom("_NET_WM_NAME"), XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
        std::string name;
        if (reply != nullptr) {
            name.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                        static_cast<std::size_t>(xcb_get_property_value_length(reply)));
        }
        free(reply);
        return name;
    }

    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
};

std::vector<std::string> on_the_x_server() {
    const char* display = std::getenv("DISPLAY");
    return {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + std::string(display ? display : "")};
}

// On a real X server: while the client file downloads, the launcher's small window shows it and
// a second start raises it; the player's close stops the download, keeps the stored file, removes
// the temporary one and ends the launcher.
TEST_F(LauncherRun, TheDownloadWindowShowsTheDownloadAndItsCloseStopsIt) {
    XServer x;
    if (!x.there()) {
        GTEST_SKIP() << "needs an X server (run through tests/host/with_xvfb.sh)";
    }
    auto site = start_site();
    site.configure({{"swf_size", 4 << 20}, {"get_rate", 128 << 10}});
    testing::write_file(root / "app/client.swf", "the stored client");
    Launcher launcher(root / "app", root / "home", Output::file, on_the_x_server());
    std::vector<xcb_window_t> windows;
    ASSERT_TRUE(eventually([&] { return (windows = x.shown("Vornhald - Launcher")).size() == 1; }))
        << launcher.output();
    const xcb_window_t window = windows.front();
    const auto [width, height] = x.size_of(window);
    EXPECT_LT(height, 400) << "not the small window: " << width << "x" << height;
    EXPECT_TRUE(launcher.output().ends_with("[VORN] Downloading client.swf...\n")) << launcher.output();
    // The figures move as the bytes come in.
    const std::size_t before = x.picture(window);
    EXPECT_TRUE(eventually([&] { return x.picture(window) != before; }, 10s)) << "the window never changed";
    EXPECT_TRUE(fs::exists(root / "app/client.swf.tmp"));

    fs::create_directories(root / "app2");
    Launcher second(root / "app2", root / "home", Output::file, on_the_x_server());
    EXPECT_EQ(second.wait_for_exit(10s), 0) << second.output();
    EXPECT_TRUE(launcher.wait_for_output("[VORN] Another start asked for the window: bringing it to the front.\n", 10s))
        << launcher.output();

    x.close(window);
    EXPECT_EQ(launcher.wait_for_exit(), 0) << launcher.output();
    const std::string output = launcher.output();
    EXPECT_NE(output.find("[VORN] SWF download error: Stopped('"), std::string::npos) << output;
    EXPECT_EQ(output.find("Starting WebView"), std::string::npos) << output;
    EXPECT_EQ(testing::read_file(root / "app/client.swf"), "the stored client");
    EXPECT_FALSE(fs::exists(root / "app/client.swf.tmp"));
}

// On a real X server, with a download under way and a portal that answers at once: the portal's
// page loads meanwhile, but only the download window shows, and Play, which the page presses as
// soon as it has the panel, cannot be pressed until the client file is in place.
TEST_F(LauncherRun, TheDownloadWindowIsAllThatShowsUntilTheClientFileIsInPlace) {
    XServer x;
    if (!x.there()) {
        GTEST_SKIP() << "needs an X server (run through tests/host/with_xvfb.sh)";
    }
    auto site = start_site();
    site.configure({{"swf_size", 2 << 20},
                    {"get_rate", 128 << 10},
                    {"auto_login", true},
                    {"auto_play", true},
                    {"home_extra", PAGE_REPORTS}});
    const fs::path received = register_game_client(root / "home");
    auto environment = on_the_x_server();
    environment.push_back(DELAY_OF_PLAYERS);
    Launcher launcher(root / "app", root / "home", Output::file, environment);
    ASSERT_TRUE(eventually([&] { return site.count("/__beacon/portal-loaded") > 0; })) << launcher.output();
    std::this_thread::sleep_for(2500ms); // past a page's two seconds before its injection
    const std::string during = launcher.output();
    ASSERT_EQ(during.find("client.swf downloaded"), std::string::npos)
        << "the download ended before the check: " << during;
    const auto windows = x.shown("Vornhald - Launcher");
    ASSERT_EQ(windows.size(), 1u) << during;
    EXPECT_LT(x.size_of(windows.front()).second, 400) << "the portal window is shown";
    EXPECT_EQ(during.find("[VORN] Injecting JavaScript..."), std::string::npos) << during;
    EXPECT_EQ(site.count("/__beacon/overlay"), 0);
    EXPECT_EQ(site.count("/play/"), 0) << site.log().dump(1);

    EXPECT_EQ(launcher.wait_for_exit(60s), 0) << launcher.output();
    const std::string output = launcher.output();
    const auto downloaded = output.find("[VORN] client.swf downloaded (2097152 bytes).\n");
    const auto started = output.find("\n[VORN] Starting WebView...\n");
    const auto played = output.find("[VORN] STARTING VIA PROTOCOL vorn://");
    ASSERT_NE(played, std::string::npos) << output;
    EXPECT_LT(downloaded, started) << output;
    EXPECT_LT(started, played) << output;
    EXPECT_TRUE(testing::read_file(received).starts_with("vorn://")) << output;
    EXPECT_EQ(testing::read_file(root / "app/client.swf"), testing::served_bytes(2 << 20));
}

// On a real X server the engine's graphics process logs errors of its own (under Xvfb, that it
// has no GPU); a player's terminal still gets only the launcher's lines, and nothing on the
// error stream.
TEST_F(LauncherRun, OnAnXServerTheErrorStreamStaysEmpty) {
    XServer x;
    if (!x.there()) {
        GTEST_SKIP() << "needs an X server (run through tests/host/with_xvfb.sh)";
    }
    auto site = start_site();
    std::vector<std::string> environment = on_the_x_server();
    environment.emplace_back("QT_LOGGING_RULES");
    Launcher launcher(root / "app", root / "home", Output::file, environment);
    ASSERT_TRUE(launcher.wait_for_output("[VORN] JavaScript sent.\n")) << launcher.output();
    std::this_thread::sleep_for(2s); // the page drawn, by the graphics process too
    EXPECT_EQ(launcher.terminate(), 0);
    EXPECT_EQ(launcher.errors(), "");
    EXPECT_TRUE(launcher.output().ends_with("[VORN] JavaScript sent.\n[VORN] WebView finished.\n"))
        << launcher.output();
}

pid_t parent_of(pid_t pid) {
    const std::string stat = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    fields >> state >> parent;
    return parent;
}

bool is_zygote(pid_t pid) {
    return testing::read_file("/proc/" + std::to_string(pid) + "/cmdline").find("--type=zygote") != std::string::npos;
}

// The engine's renderers of the launcher `browser`: forked by its sandboxed zygote, they keep the
// zygote's command line, and are the zygote processes whose parent is a zygote that the browser
// did not start itself (the one it starts holds the sandbox's namespaces).
std::vector<pid_t> renderers_of(pid_t browser) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const pid_t pid = std::stoi(name);
        const std::string command = testing::read_file(entry.path() / "cmdline");
        const pid_t parent = parent_of(pid);
        if (command.find("--type=renderer") != std::string::npos && parent == browser) {
            found.push_back(pid);
        } else if (is_zygote(pid) && parent > 1 && is_zygote(parent) && parent_of(parent) != browser &&
                   is_zygote(parent_of(parent)) && parent_of(parent_of(parent)) == browser) {
            found.push_back(pid);
        }
    }
    return found;
}

// The pages that the launcher shows itself keep the error stream empty too: its offline page (the
// engine's own error page, which it stands in for, is never made: made in the sandbox, it wrote
// that fontconfig could not load its configuration), its page for a renderer that keeps crashing,
// and its download window. As a player runs it, not as root, so with the engine's sandbox on.
TEST_F(LauncherRun, TheLaunchersOwnPagesKeepTheErrorStreamEmpty) {
    std::vector<std::string> as_player;
    constexpr uid_t player = 65534;
    if (geteuid() == 0) {
        as_player = {"setpriv", "--reuid=" + std::to_string(player), "--regid=" + std::to_string(player),
                     "--clear-groups"};
        fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    }
    struct Row {
        std::string name;
        bool site;
        nlohmann::json configuration;
        std::string shown; // the line that says the page is there
    };
    const Row rows[] = {
        {"offline page", false, nlohmann::json::object(), "[VORN] URL: data:text/html"},
        {"download window",
         true,
         {{"swf_size", 4 << 20}, {"get_rate", 128 << 10}},
         "[VORN] Downloading client.swf...\n"},
        {"crash page", true, nlohmann::json::object(), "showing the launcher's error page instead of reloading.\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<StandIn> site;
        site_environment = addresses_environment(closed_url_, closed_url_);
        if (row.site) {
            site.emplace();
            site_environment = addresses_environment(site->update_url(), site->portal_url());
            site->configure(row.configuration);
        }
        const fs::path app = root / ("app-" + std::to_string(&row - rows));
        const fs::path home = root / ("home-" + std::to_string(&row - rows));
        fs::create_directories(app);
        fs::create_directories(home / "runtime");
        if (!as_player.empty()) {
            ASSERT_EQ(chown(app.c_str(), player, player), 0);
            ASSERT_EQ(chown(home.c_str(), player, player), 0);
            ASSERT_EQ(chown((home / "runtime").c_str(), player, player), 0);
        }
        Launcher launcher(app, home, Output::file, {}, as_player);
        if (row.name == "crash page") {
            ASSERT_TRUE(launcher.wait_for_output("[VORN] JavaScript sent.\n")) << launcher.output();
            ASSERT_TRUE(eventually(
                [&] {
                    for (const pid_t renderer : renderers_of(launcher.pid())) {
                        kill(renderer, SIGKILL);
                    }
                    return launcher.output().find(row.shown) != std::string::npos;
                },
                60s))
                << launcher.output();
        }
        ASSERT_TRUE(launcher.wait_for_output(row.shown)) << launcher.output();
        std::this_thread::sleep_for(3s); // drawn, and anything the engine would write is written
        launcher.terminate();
        EXPECT_EQ(launcher.errors(), "") << launcher.output();
    }
}

// Ctrl+C or SIGTERM while the client file downloads beside the engine's start stops the download
// as the download window's close does: stored file kept, temporary file gone, status 0, no window.
TEST_F(LauncherRun, AStopRequestDuringTheDownloadStopsItCleanly) {
    auto site = start_site();
    site.configure({{"swf_size", 4 << 20}, {"get_rate", 128 << 10}});
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        testing::write_file(root / "app/client.swf", "the stored client");
        Launcher launcher(root / "app", root / "home");
        ASSERT_TRUE(eventually([&] { return fs::exists(root / "app/client.swf.tmp"); })) << launcher.output();
        EXPECT_EQ(launcher.terminate(signal), 0) << launcher.output();
        const std::string output = launcher.output();
        EXPECT_TRUE(output.ends_with("[VORN] Downloading client.swf...\n"
                                     "[VORN] SWF download error: Stopped('stopped before the end')\n"))
            << output;
        EXPECT_EQ(testing::read_file(root / "app/client.swf"), "the stored client");
        EXPECT_FALSE(fs::exists(root / "app/client.swf.tmp"));
    }
}

TEST_F(LauncherRun, ALockLeftByAKilledLauncherDoesNotBlockTheNextStart) {
    auto site = start_site();
    {
        Launcher killed(root / "app", root / "home");
        ASSERT_TRUE(killed.wait_for_output("[VORN] JavaScript sent.\n")) << killed.output();
        EXPECT_EQ(killed.terminate(SIGKILL), 128 + SIGKILL);
    }
    Launcher next(root / "app", root / "home");
    ASSERT_TRUE(next.wait_for_output("[VORN] JavaScript sent.\n")) << next.output();
    EXPECT_EQ(next.output().find("already running"), std::string::npos);
    EXPECT_EQ(next.terminate(), 0);
}

// The profile's lock is the system's: whatever stands in the file, a start takes it, and a second
// launcher on the same profile still stops. Any other failure is said in one line naming its
// cause, and the start goes on. Each start waits in the check of its client file (the site is
// slow), where the lock has long been taken or not.
struct LockCase {
    std::string name;
    std::function<void(const fs::path& home, const fs::path& profile)> prepare;
    std::string cause; // empty: the lock is taken
    std::vector<std::string> environment = {};
    std::string mounts = {}; // shell commands run in a mount namespace of the launcher's own; $1 is the profile
};

// A command that runs `mounts` in a mount namespace of its own and then the launcher; empty when
// this user cannot have one.
std::vector<std::string> in_own_mounts(const std::string& mounts, const fs::path& profile) {
    const std::string how = geteuid() == 0 ? "-m" : "-rm";
    if (std::system(("unshare " + how + " true 2>/dev/null").c_str()) != 0) {
        return {};
    }
    return {"unshare", how, "sh", "-ec", mounts + "\nshift\nexec \"$@\"", "sh", profile.string()};
}

TEST_F(LauncherRun, TheProfileLockTellsTheTruth) {
    auto site = start_site();
    site.configure({{"head_delay", 20}, {"get_delay", 20}});
    testing::write_file(root / "app/client.swf", "old client");
    fs::create_directories(root / "app2");
    const std::vector<LockCase> rows = {
        {"EmptyLockFile",
         [](const fs::path&, const fs::path& profile) {
             fs::create_directories(profile);
             testing::write_file(profile / "launcher.lock", "");
         },
         ""},
        {"LockWrittenOnAnotherMachine",
         [](const fs::path&, const fs::path& profile) {
             fs::create_directories(profile);
             testing::write_file(profile / "launcher.lock", "4242\nvorn-launcher\nanother-host\nboot-id\n");
         },
         ""},
        {"ReadOnlyProfileWithItsLockFile",
         [](const fs::path&, const fs::path& profile) {
             fs::create_directories(profile);
             testing::write_file(profile / "launcher.lock", "");
         },
         "",
         {},
         "mount --bind \"$1\" \"$1\"\nmount -o remount,bind,ro \"$1\""},
        {"LockIsAFolder",
         [](const fs::path&, const fs::path& profile) { fs::create_directories(profile / "launcher.lock"); },
         "cannot open '$P/launcher.lock': Is a directory"},
        {"LockIsADanglingLink",
         [](const fs::path&, const fs::path& profile) {
             fs::create_directories(profile);
             fs::create_symlink(profile / "nowhere", profile / "launcher.lock");
         },
         "'$P/launcher.lock' is a symbolic link"},
        {"ProfileFolderCannotBeMade",
         [](const fs::path& home, const fs::path&) {
             testing::write_file(home / "data", "a file where the data folder should be");
         },
         "cannot make the folder '$P': Not a directory"},
        {"NoHome", [](const fs::path&, const fs::path&) {}, "HOME is not set", {"HOME", "XDG_DATA_HOME"}},
        {"ReadOnlyProfile",
         [](const fs::path&, const fs::path& profile) { fs::create_directories(profile); },
         "cannot open '$P/launcher.lock': Read-only file system",
         {},
         "mount --bind \"$1\" \"$1\"\nmount -o remount,bind,ro \"$1\""},
        {"NoSpaceForTheLock",
         [](const fs::path&, const fs::path& profile) { fs::create_directories(profile); },
         "cannot open '$P/launcher.lock': No space left on device",
         {},
         "mount -t tmpfs -o size=4k,nr_inodes=2 none \"$1\"\n: > \"$1/filler\""},
    };
    for (const LockCase& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path home = root / ("home-" + row.name);
        const fs::path profile = home / "data/vornhald-launcher/profile";
        fs::create_directories(home);
        row.prepare(home, profile);
        std::vector<std::string> wrapper;
        if (!row.mounts.empty()) {
            wrapper = in_own_mounts(row.mounts, profile);
            if (wrapper.empty()) {
                std::cout << "[ SKIPPED  ] " << row.name << ": no mount namespace of its own for this user\n";
                continue;
            }
        }
        Launcher first(root / "app", home, Output::file, row.environment, wrapper);
        ASSERT_TRUE(first.wait_for_output("[VORN] Checking client.swf...\n")) << first.output();
        const std::string output = first.output();
        if (row.cause.empty()) {
            EXPECT_EQ(output.find("[VORN] Going on without"), std::string::npos) << output;
            EXPECT_EQ(output.find("already running"), std::string::npos) << output;
            Launcher second(root / "app2", home, Output::file, row.environment);
            EXPECT_EQ(second.wait_for_exit(15s), 0) << second.output();
            EXPECT_TRUE(second.output().ends_with("[VORN] The launcher is already running.\n")) << second.output();
        } else {
            std::string cause = row.cause;
            if (const auto at = cause.find("$P"); at != std::string::npos) {
                cause.replace(at, 2, profile.string());
            }
            const auto line = output.find("\n[VORN] Going on without the launcher's lock: " + cause + "\n");
            ASSERT_NE(line, std::string::npos) << output;
            EXPECT_NE(output.find("\n[VORN] Checking client.swf...\n", line), std::string::npos) << output;
        }
        first.terminate(SIGKILL);
    }
}

// Where the file system has no locks at all, both locks say so in a line each, the client file
// still arrives, and no temporary file is left.
TEST_F(LauncherRun, NoFileLocksAnywhere) {
    auto site = start_site();
    testing::write_file(root / "app/client.swf.tmp", "a leftover of a killed run");
    Launcher launcher(root / "app", root / "home", Output::file, {"LD_PRELOAD=" + std::string(VORN_NO_FILE_LOCKS)});
    ASSERT_TRUE(launcher.wait_for_output("[VORN] client.swf downloaded (4096 bytes).\n")) << launcher.output();
    launcher.terminate(SIGKILL);
    const std::string output = launcher.output();
    const fs::path lock = root / "home/data/vornhald-launcher/profile/launcher.lock";
    EXPECT_NE(output.find("\n[VORN] Going on without the launcher's lock: cannot lock '" + lock.string() +
                          "': No locks available\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("\n[VORN] Downloading client.swf...\n"
                          "[VORN] This folder has no file locks: client.swf.tmp is written without one.\n"
                          "[VORN] client.swf downloaded (4096 bytes).\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(testing::read_file(root / "app/client.swf"), testing::served_bytes(4096));
    EXPECT_FALSE(fs::exists(root / "app/client.swf.tmp"));
}

// A folder shared by two users: another user's leftover that this one may not open is removed
// where the folder lets this user remove it; where it does not (a sticky folder), the download
// fails naming the cause, and the other user's file stays.
TEST_F(LauncherRun, AnotherUsersLeftover) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to be two users";
    }
    constexpr uid_t other_user = 65533, player = 65534;
    auto site = start_site();
    struct Row {
        std::string name;
        fs::perms folder;
        std::string line;
    };
    for (const Row& row : {Row{"OpenFolder", fs::perms::all, "[VORN] client.swf downloaded (4096 bytes).\n"},
                           Row{"StickyFolder", fs::perms::all | fs::perms::sticky_bit,
                               "[VORN] SWF download error: OSError('Operation not permitted: '"}}) {
        SCOPED_TRACE(row.name);
        const fs::path app = root / row.name;
        const fs::path home = root / ("home-" + row.name);
        fs::create_directories(app);
        fs::create_directories(home);
        fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        fs::permissions(app, row.folder);
        ASSERT_EQ(chown(home.c_str(), player, player), 0);
        const fs::path leftover = app / "client.swf.tmp";
        testing::write_file(leftover, "another user's download");
        ASSERT_EQ(chown(leftover.c_str(), other_user, other_user), 0);
        fs::permissions(leftover, fs::perms::owner_read | fs::perms::owner_write);

        Launcher launcher(
            app, home, Output::file, {},
            {"setpriv", "--reuid=" + std::to_string(player), "--regid=" + std::to_string(player), "--clear-groups"});
        ASSERT_TRUE(launcher.wait_for_output("[VORN] Downloading client.swf...\n")) << launcher.output();
        ASSERT_TRUE(launcher.wait_for_output(row.line)) << launcher.output();
        launcher.terminate(SIGKILL);
        EXPECT_EQ(launcher.output().find("Another launcher"), std::string::npos) << launcher.output();
        if (row.folder == fs::perms::all) {
            EXPECT_EQ(testing::read_file(app / "client.swf"), testing::served_bytes(4096));
            EXPECT_FALSE(fs::exists(leftover));
        } else {
            EXPECT_EQ(testing::read_file(leftover), "another user's download");
            EXPECT_FALSE(fs::exists(app / "client.swf"));
        }
    }
}

// A socket that another user made first where a launcher might look for the raise channel: it
// listens, and tells afterwards whether anyone connected and what they sent.
class Squatter {
public:
    explicit Squatter(const fs::path& path, uid_t owner) : path_(path) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (fd_ < 0 || path.string().size() >= sizeof address.sun_path) {
            throw std::runtime_error("cannot make a socket at " + path.string());
        }
        std::strcpy(address.sun_path, path.c_str());
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 8) != 0 ||
            chown(path.c_str(), owner, owner) != 0) {
            throw std::runtime_error("cannot listen at " + path.string() + ": " + std::strerror(errno));
        }
        chmod(path.c_str(), 0777);
    }
    ~Squatter() {
        close(fd_);
        unlink(path_.c_str());
    }
    // What the connections made so far sent, "" for none; nothing when none was made.
    std::optional<std::string> received() {
        const int connection = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            return std::nullopt;
        }
        std::string bytes;
        char buffer[64];
        pollfd ready{connection, POLLIN, 0};
        while (poll(&ready, 1, 2000) > 0) {
            const ssize_t n = read(connection, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        close(connection);
        return bytes;
    }

private:
    fs::path path_;
    int fd_ = -1;
};

// The raise channel's name that a launcher derives from its profile's path.
std::string raise_channel_base(const fs::path& profile) {
    const std::string command = "printf '%s' '" + profile.string() + "' | sha256sum";
    FILE* pipe = popen(command.c_str(), "r");
    char hash[25] = {};
    const bool read = pipe != nullptr && std::fread(hash, 1, 24, pipe) == 24;
    if (pipe != nullptr) {
        pclose(pipe);
    }
    return read ? "vornhald-launcher-" + std::string(hash) : "";
}

// Another user's sockets at every name a launcher could pick (the temporary folder's, a folder
// of the player's name made there first, a session folder that is not the player's) neither take
// the raise nor keep the first start from listening. A server of another user in the player's
// own folder is asked nothing: the second start says so and sends no raise.
TEST_F(LauncherRun, AnotherUsersSocketCannotTakeTheRaise) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to be two users";
    }
    constexpr uid_t other_user = 65533, player = 65534;
    auto site = start_site();
    // Short folders: a socket's address has room for about a hundred bytes.
    const fs::path base = "/tmp/vr-" + std::to_string(getpid());
    fs::remove_all(base);
    fs::create_directories(base);
    fs::permissions(base, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const auto folder_of = [](const fs::path& path, uid_t owner, fs::perms perms) {
        fs::create_directories(path);
        if (chown(path.c_str(), owner, owner) != 0) {
            throw std::runtime_error("chown " + path.string());
        }
        fs::permissions(path, perms);
        return path;
    };
    const fs::perms shared = fs::perms::all | fs::perms::sticky_bit;
    const std::vector<std::string> as_player = {"setpriv", "--reuid=" + std::to_string(player),
                                                "--regid=" + std::to_string(player), "--clear-groups"};
    struct Row {
        std::string name;
        bool session_folder;        // the player's own XDG_RUNTIME_DIR
        bool session_folder_theirs; // XDG_RUNTIME_DIR names the other user's folder
        bool temporary_folder_taken;
        bool stranger_in_own_folder; // no first launcher: another user's server where it would listen
    };
    for (const Row& row : {
             Row{"TheSessionFolder", true, false, true, false},
             Row{"NoSessionFolder", false, false, false, false},
             Row{"TheTemporaryFolderTakenToo", false, true, true, false},
             Row{"AStrangerInThePlayersOwnFolder", true, false, false, true},
         }) {
        SCOPED_TRACE(row.name);
        const fs::path home = folder_of(base / (row.name.substr(0, 4) + "h"), player, fs::perms::owner_all);
        const fs::path temporary = folder_of(base / (row.name.substr(0, 4) + "t"), 0, shared);
        const fs::path profile = home / "data/vornhald-launcher/profile";
        const std::string channel = raise_channel_base(profile);
        ASSERT_FALSE(channel.empty());
        std::vector<std::unique_ptr<Squatter>> squatters;
        // Where the launcher listened before: a bare name in the temporary folder.
        squatters.push_back(std::make_unique<Squatter>(temporary / channel, other_user));
        std::vector<std::string> environment = {"TMPDIR=" + temporary.string(), "XDG_RUNTIME_DIR"};
        fs::path session;
        if (row.session_folder || row.session_folder_theirs) {
            session = row.session_folder ? folder_of(base / (row.name.substr(0, 4) + "r"), player, fs::perms::owner_all)
                                         : folder_of(base / (row.name.substr(0, 4) + "r"), other_user, fs::perms::all);
            environment.back() = "XDG_RUNTIME_DIR=" + session.string();
            if (row.session_folder_theirs) {
                squatters.push_back(std::make_unique<Squatter>(session / channel, other_user));
            }
        }
        if (row.temporary_folder_taken) {
            const fs::path taken =
                folder_of(temporary / ("vornhald-launcher-" + std::to_string(player)), other_user, fs::perms::all);
            squatters.push_back(std::make_unique<Squatter>(taken / channel, other_user));
        }
        const fs::path app = folder_of(root / row.name, 0, fs::perms::all);
        if (row.stranger_in_own_folder) {
            // The profile's lock held as if a launcher ran, and this test's own server (root's)
            // in the player's session folder.
            for (const fs::path& folder : {home / "data", home / "data/vornhald-launcher", profile}) {
                folder_of(folder, player, fs::perms::owner_all);
            }
            const int lock = open((profile / "launcher.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_EQ(fchown(lock, player, player), 0);
            ASSERT_EQ(flock(lock, LOCK_EX), 0);
            Squatter stranger(session / channel, 0);
            Launcher second(app, home, Output::file, environment, as_player);
            EXPECT_EQ(second.wait_for_exit(15s), 0) << second.output();
            EXPECT_TRUE(second.output().ends_with("[VORN] The launcher is already running.\n[VORN] Not asking for the "
                                                  "window: another user (0) listens.\n"))
                << second.output();
            EXPECT_EQ(stranger.received(), "") << "the raise went to another user's server";
            close(lock);
        } else {
            Launcher first(app, home, Output::file, environment, as_player);
            ASSERT_TRUE(first.wait_for_output("[VORN] JavaScript sent.\n")) << first.output();
            fs::create_directories(app / "second");
            fs::permissions(app / "second", fs::perms::all);
            Launcher second(app / "second", home, Output::file, environment, as_player);
            EXPECT_EQ(second.wait_for_exit(15s), 0) << second.output();
            EXPECT_TRUE(second.output().ends_with("[VORN] The launcher is already running.\n")) << second.output();
            EXPECT_TRUE(
                first.wait_for_output("[VORN] Another start asked for the window: bringing it to the front.\n", 10s))
                << first.output();
            EXPECT_EQ(first.output().find("Cannot listen"), std::string::npos) << first.output();
            // Where it listens: the session's folder, else its own folder, else the profile's.
            const fs::path own_folder = temporary / ("vornhald-launcher-" + std::to_string(player));
            const fs::path listening = (row.session_folder           ? session
                                        : row.temporary_folder_taken ? profile
                                                                     : own_folder) /
                                       channel;
            struct stat socket_status {};
            EXPECT_TRUE(lstat(listening.c_str(), &socket_status) == 0 && S_ISSOCK(socket_status.st_mode) &&
                        socket_status.st_uid == player)
                << listening;
            EXPECT_EQ(first.terminate(), 0) << first.output();
        }
        for (auto& squatter : squatters) {
            EXPECT_EQ(squatter->received(), std::nullopt) << "another user's socket was reached";
        }
        if (!row.session_folder && !row.temporary_folder_taken) {
            // The folder that the launcher made for itself is the player's alone.
            struct stat made {};
            ASSERT_EQ(lstat((temporary / ("vornhald-launcher-" + std::to_string(player))).c_str(), &made), 0);
            EXPECT_TRUE(S_ISDIR(made.st_mode));
            EXPECT_EQ(made.st_uid, player);
            EXPECT_EQ(made.st_mode & 0777, 0700u);
        }
    }
    fs::remove_all(base);
}

// The downloaded file is on the disk before it is renamed into place: under strace, the calls on
// client.swf.tmp come in that order. With no display the launcher ends at its window, after the
// download.
TEST_F(LauncherRun, TheDownloadIsOnTheDiskBeforeItsRename) {
    if (std::system("strace -V >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no strace";
    }
    auto site = start_site();
    const fs::path trace = root / "trace.txt";
    Launcher launcher(
        root / "app", root / "home", Output::file, {"QT_QPA_PLATFORM=xcb"},
        {"strace", "-f", "-qq", "-y", "-e", "trace=fsync,fdatasync,rename,renameat,renameat2", "-o", trace.string()});
    launcher.wait_for_exit(60s);
    ASSERT_NE(launcher.output().find("[VORN] client.swf downloaded (4096 bytes).\n"), std::string::npos)
        << launcher.output();
    const fs::path temporary = root / "app/client.swf.tmp";
    std::vector<std::string> calls; // "sync" and "rename", on the temporary file, in order
    std::istringstream lines(testing::read_file(trace));
    for (std::string line; std::getline(lines, line);) {
        if ((line.find(" fsync(") != std::string::npos || line.find(" fdatasync(") != std::string::npos) &&
            line.find("<" + temporary.string() + ">") != std::string::npos && line.ends_with("= 0")) {
            calls.push_back("sync");
        } else if (line.find("rename") != std::string::npos &&
                   line.find("\"" + temporary.string() + "\"") != std::string::npos) {
            calls.push_back("rename");
        }
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"sync", "rename"})) << testing::read_file(trace);
}

// Foreign sites that the window reaches, however it gets there, get no panel; their own script
// presses nothing and their own play-now answer is never fetched. Back on the portal, the
// portal's own script presses Play and the game starts.
TEST_F(LauncherRun, AForeignSiteCannotStartTheGameButThePortalStillCan) {
    auto site = start_site();
    const std::string foreign = site.foreign_url();
    struct Row {
        std::string name;
        std::string go; // portal script that leaves for the foreign site once
    };
    for (const Row& row : {
             Row{"link", "var a = document.createElement('a'); a.href = '" + foreign +
                             "/'; document.body.appendChild(a); a.click();"},
             Row{"redirect", "location.href = '/to-foreign';"},
             Row{"window.location", "window.location = '" + foreign + "/';"},
         }) {
        SCOPED_TRACE(row.name);
        site.reset();
        fs::remove_all(root / "home");
        const fs::path home = root / "home";
        const fs::path received = root / "received.txt";
        fs::remove(received);
        testing::register_handler(home, "vorn", "#!/bin/sh\nprintf '%s' \"$1\" > '" + received.string() + "'\n");
        site.configure(
            {{"auto_login", true},
             {"auto_play", true},
             {"home_extra", "<script>if (!sessionStorage.left) { sessionStorage.left = 1; " + row.go + " }</script>"}});
        Launcher launcher(root / "app", home);
        EXPECT_EQ(launcher.wait_for_exit(60s), 0) << launcher.output();
        EXPECT_EQ(site.count("/__beacon/foreign-panel?present=0"), 1) << site.log().dump(1);
        EXPECT_EQ(site.count("/__beacon/foreign-panel?present=1"), 0);
        EXPECT_EQ(site.count("/play/start"), 1); // the portal's, once
        const std::string origin = site.portal_url();
        EXPECT_EQ(testing::read_file(received), "vorn://" + site_token() + "&baseUri=" + origin);
        EXPECT_EQ(occurrences(launcher.output(), "[VORN] STARTING VIA PROTOCOL vorn://"), 1);
    }
}

// --- the notice beside the client file's check ------------------------------------------------

// The first entry of the site's log for `method` and exactly `path`; null when there is none.
nlohmann::json first_request(const nlohmann::json& log, const std::string& method, const std::string& path) {
    for (const auto& entry : log) {
        if (entry["method"] == method && entry["path"] == path) {
            return entry;
        }
    }
    return nullptr;
}

// The notice is asked for while the client file's size is checked, not once the check is done.
// The stand-in holds its answer to the size check until the notice's request has come (for at
// most 5 s), so the order shows from its side whatever the machine's load: the notice's request
// arrives before the size check is answered. The console still gives the client file's lines first.
TEST_F(LauncherRun, TheNoticeIsAskedForWhileTheClientFileIsChecked) {
    auto site = start_site();
    site.configure({{"head_waits_for", "/informacja.txt"}, {"notice_b64", testing::base64("Nowa wersja!")}});
    testing::write_file(root / "app/client.swf", testing::served_bytes(4096));
    Launcher launcher(root / "app", root / "home");
    ASSERT_TRUE(launcher.wait_for_output("[VORN] JavaScript sent.\n", 60s)) << launcher.output();
    EXPECT_EQ(launcher.terminate(), 0);

    const auto log = site.log();
    const auto check = first_request(log, "HEAD", "/client.swf");
    const auto notice = first_request(log, "GET", "/informacja.txt");
    ASSERT_TRUE(check.is_object() && check.contains("answered")) << log.dump(1);
    ASSERT_TRUE(notice.is_object()) << log.dump(1);
    // Seconds from the size check's arrival.
    const double asked = notice["time"].get<double>() - check["time"].get<double>();
    const double answered = check["answered"].get<double>() - check["time"].get<double>();
    EXPECT_LT(asked, answered) << "the notice was asked for only after the size check's answer";
    const std::string output = launcher.output();
    const auto checked = output.find("[VORN] client.swf is up to date.\n");
    ASSERT_NE(checked, std::string::npos) << output;
    EXPECT_LT(checked, output.find("[VORN] Found content in informacja.txt (12 chars).\n")) << output;
}

} // namespace
} // namespace vorn
