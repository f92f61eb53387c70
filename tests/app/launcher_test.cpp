// The built launcher as a player runs it: copied into a folder of its own, offscreen, against the
// stand-in on the addresses it was built with. Skipped for a build with the real addresses.
#include "app/config.h"
#include "tests/support/standin.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>

extern char** environ;

namespace vorn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::StandIn;

int port_of(std::string_view url) {
    const auto colon = url.rfind(':');
    return colon == std::string_view::npos ? 0 : std::atoi(std::string(url.substr(colon + 1)).c_str());
}

bool built_for_stand_in() {
    return config::UPDATE_SITE.starts_with("http://127.0.0.1:") && config::GAME_URL.starts_with("http://127.0.0.1:");
}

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

enum class Output { file, closed, broken_pipe };

// One run of the launcher in `dir`, with a private home for its profile and desktop.
class Launcher {
public:
    Launcher(const fs::path& dir, const fs::path& home, Output output = Output::file,
             std::vector<std::string> extra_environment = {})
        : log_(dir / "console.log") {
        fs::copy_file(VORN_LAUNCHER, dir / "vorn-launcher", fs::copy_options::overwrite_existing);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        int pipe_fds[2] = {-1, -1};
        if (output == Output::file) {
            posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        } else if (output == Output::closed) {
            posix_spawn_file_actions_addclose(&files, STDOUT_FILENO);
        } else {
            if (pipe(pipe_fds) != 0) {
                throw std::runtime_error("pipe");
            }
            close(pipe_fds[0]); // nobody reads: every write is a broken pipe
            posix_spawn_file_actions_adddup2(&files, pipe_fds[1], STDOUT_FILENO);
        }
        std::vector<std::string> environment = {
            "HOME=" + home.string(),
            "XDG_DATA_HOME=" + (home / "data").string(),
            "XDG_CONFIG_HOME=" + (home / "config").string(),
            "XDG_CACHE_HOME=" + (home / "cache").string(),
            "XDG_DATA_DIRS=" + (home / "none").string(),
            "XDG_CONFIG_DIRS=" + (home / "none").string(),
            "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
            "DISPLAY=:vorn-test",
            "BROWSER=/bin/false",
            "QT_QPA_PLATFORM=offscreen",
            "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu",
            "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
        for (const auto& extra : extra_environment) {
            const auto name = extra.substr(0, extra.find('=') + 1);
            std::erase_if(environment, [&](const std::string& entry) { return entry.starts_with(name); });
            environment.push_back(extra);
        }
        fs::create_directories(home / "runtime");
        fs::permissions(home / "runtime", fs::perms::owner_all);
        std::vector<char*> envp;
        for (auto& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        const std::string program = (dir / "vorn-launcher").string();
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        if (posix_spawn(&pid_, program.c_str(), &files, nullptr, argv, envp.data()) != 0) {
            throw std::runtime_error("cannot start the launcher");
        }
        posix_spawn_file_actions_destroy(&files);
        if (pipe_fds[1] >= 0) {
            close(pipe_fds[1]);
        }
    }
    ~Launcher() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    std::string output() const { return testing::read_file(log_); }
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

private:
    fs::path log_;
    pid_t pid_ = -1;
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
    }
    void TearDown() override { fs::remove_all(root); }

    StandIn start_site() { return StandIn(port_of(config::UPDATE_SITE), port_of(config::GAME_URL)); }

    fs::path root;
};

int occurrences_of(const std::string& text, const std::string& what) {
    int count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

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

TEST_F(LauncherRun, WritesEveryStageInOrderAndStopsCleanlyOnSigterm) {
    auto site = start_site();
    site.configure({{"notice_b64", testing::base64("Nowa wersja!\nZażółć <b>gęślą</b>")}});
    Launcher launcher(root / "app", root / "home");
    ASSERT_TRUE(launcher.wait_for_output("[VORN] JavaScript sent.\n")) << launcher.output();
    EXPECT_EQ(launcher.terminate(), 0);
    const std::string portal = std::string(config::GAME_URL);
    EXPECT_EQ(runtime_prefix_removed(launcher.output()),
              "\n========================================\n"
              "       VORN FLASH LAUNCHER\n"
              "========================================\n"
              "[VORN] Runtime: \n"
              "[VORN] Browser engine: \n"
              "\n[VORN] Checking client.swf...\n"
              "[VORN] client.swf does not exist.\n"
              "[VORN] Downloading client.swf...\n"
              "[VORN] client.swf downloaded (4096 bytes).\n"
              "\n[VORN] ========================================\n"
              "[VORN] CHECKING INFO (TXT FILE)\n"
              "==========================================\n"
              "[VORN] Found content in informacja.txt (32 chars).\n"
              "[VORN] First 100 chars: Nowa wersja!\nZażółć <b>gęślą</b>...\n"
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

TEST(LauncherSettings, ClientCeilingIsTwoGibibytes) {
    EXPECT_EQ(config::MAX_CLIENT_BYTES, 2ull << 30);
}

TEST_F(LauncherRun, OpensThePortalEvenWithTheUpdateSiteDown) {
    StandIn site(0, port_of(config::GAME_URL)); // the update site's own port stays closed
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

// Developer tools stay off whatever the environment asks for: no remote-debugging port opens.
TEST_F(LauncherRun, OpensNoRemoteDebuggingPort) {
    auto site = start_site();
    constexpr int asked_by_variable = 47911, asked_by_flag = 47912;
    ASSERT_FALSE(listening(asked_by_variable) || listening(asked_by_flag));
    Launcher launcher(
        root / "app", root / "home", Output::file,
        {"QTWEBENGINE_REMOTE_DEBUGGING=127.0.0.1:" + std::to_string(asked_by_variable),
         "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu --remote-debugging-port=" + std::to_string(asked_by_flag)});
    ASSERT_TRUE(launcher.wait_for_output("[VORN] JavaScript sent.\n")) << launcher.output();
    EXPECT_FALSE(listening(asked_by_variable));
    EXPECT_FALSE(listening(asked_by_flag));
    EXPECT_EQ(launcher.terminate(), 0);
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

TEST_F(LauncherRun, LoginSurvivesARestartAfterSigterm) {
    auto site = start_site();
    site.configure({{"auto_login", true}});
    {
        Launcher first(root / "app", root / "home");
        ASSERT_TRUE(eventually([&] { return site.count("/__beacon/logged-in") > 0; })) << first.output();
        std::this_thread::sleep_for(1s);
        EXPECT_EQ(first.terminate(), 0);
        EXPECT_NE(first.output().find("[VORN] WebView finished.\n"), std::string::npos);
    }
    site.reset();
    Launcher second(root / "app", root / "home");
    ASSERT_TRUE(eventually([&] { return site.count("/__beacon/loaded") > 0; })) << second.output();
    EXPECT_TRUE(sent_session_cookie(site)) << site.log().dump(1);
    EXPECT_EQ(second.terminate(), 0);
}

// A player's whole launch: the portal loads, the panel appears, Play (pressed by the portal's own
// script, as a click would) hands the exact address to the registered game client, the page
// says so, and 1.5 s later the launcher ends by itself.
TEST_F(LauncherRun, PlayHandsTheTokenToTheGameClientAndCloses) {
    auto site = start_site();
    const std::string token = "t0k&en 42 \xC5\xBC";
    site.configure({{"auto_login", true}, {"auto_play", true}, {"token", token}});
    const fs::path home = root / "home";
    fs::create_directories(home / "data/applications");
    fs::create_directories(home / "config");
    const fs::path received = root / "received.txt";
    testing::write_file(root / "client.sh", "#!/bin/sh\necho $$ > '" + (root / "client.pid").string() +
                                                "'\nprintf '%s' \"$1\" > '" + received.string() + "'\nexec sleep 30\n");
    fs::permissions(root / "client.sh", fs::perms::owner_all);
    testing::write_file(home / "data/applications/vorn-client.desktop",
                        "[Desktop Entry]\nType=Application\nName=Client\nExec=" + (root / "client.sh").string() +
                            " %u\nMimeType=x-scheme-handler/vorn;\n");
    testing::write_file(home / "config/mimeapps.list",
                        "[Default Applications]\nx-scheme-handler/vorn=vorn-client.desktop\n");

    Launcher launcher(root / "app", home);
    const int status = launcher.wait_for_exit(40s);
    const std::string output = launcher.output();
    EXPECT_EQ(status, 0) << output;
    std::string origin(config::GAME_URL);
    origin.pop_back();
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
    kill(client, SIGTERM);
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
    EXPECT_EQ(output, "\n========================================\n"
                      "       VORN FLASH LAUNCHER\n"
                      "========================================\n"
                      "[VORN] Runtime: \n"
                      "[VORN] Browser engine: \n"
                      "[VORN] The launcher is already running.\n");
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
        const std::string add = "xauth -q -i -f '" + cookies.string() + "' add :0 MIT-MAGIC-COOKIE-1 " +
                                "0123456789abcdef0123456789abcdef";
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
            auto* attributes =
                xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, children[i]), nullptr);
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
        const std::pair<int, int> size = geometry ? std::pair<int, int>{geometry->width, geometry->height}
                                                  : std::pair<int, int>{0, 0};
        free(geometry);
        return size;
    }

    // What the window shows now, as one number.
    std::size_t picture(xcb_window_t window) {
        const auto [width, height] = size_of(window);
        auto* image = xcb_get_image_reply(
            connection_,
            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, static_cast<uint16_t>(width),
                          static_cast<uint16_t>(height), ~0u),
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
            connection_, xcb_get_property(connection_, 0, window, atom("_NET_WM_NAME"), XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
            nullptr);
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
    ASSERT_TRUE(eventually([&] { return (windows = x.shown("Vornhald - Launcher")).size() == 1; })) << launcher.output();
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
    EXPECT_TRUE(
        launcher.wait_for_output("[VORN] Another start asked for the window: bringing it to the front.\n", 10s))
        << launcher.output();

    x.close(window);
    EXPECT_EQ(launcher.wait_for_exit(), 0) << launcher.output();
    const std::string output = launcher.output();
    EXPECT_NE(output.find("[VORN] SWF download error: Stopped('"), std::string::npos) << output;
    EXPECT_EQ(output.find("Starting WebView"), std::string::npos) << output;
    EXPECT_EQ(testing::read_file(root / "app/client.swf"), "the stored client");
    EXPECT_FALSE(fs::exists(root / "app/client.swf.tmp"));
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
        fs::create_directories(home / "data/applications");
        fs::create_directories(home / "config");
        const fs::path received = root / "received.txt";
        fs::remove(received);
        testing::write_file(root / "client.sh", "#!/bin/sh\nprintf '%s' \"$1\" > '" + received.string() + "'\n");
        fs::permissions(root / "client.sh", fs::perms::owner_all);
        testing::write_file(home / "data/applications/vorn-client.desktop",
                            "[Desktop Entry]\nType=Application\nName=Client\nExec=" + (root / "client.sh").string() +
                                " %u\nMimeType=x-scheme-handler/vorn;\n");
        testing::write_file(home / "config/mimeapps.list",
                            "[Default Applications]\nx-scheme-handler/vorn=vorn-client.desktop\n");
        site.configure(
            {{"auto_login", true},
             {"auto_play", true},
             {"home_extra", "<script>if (!sessionStorage.left) { sessionStorage.left = 1; " + row.go + " }</script>"}});
        Launcher launcher(root / "app", home);
        EXPECT_EQ(launcher.wait_for_exit(60s), 0) << launcher.output();
        EXPECT_EQ(site.count("/__beacon/foreign-panel?present=0"), 1) << site.log().dump(1);
        EXPECT_EQ(site.count("/__beacon/foreign-panel?present=1"), 0);
        EXPECT_EQ(site.count("/play/start"), 1); // the portal's, once
        std::string origin(config::GAME_URL);
        origin.pop_back();
        EXPECT_EQ(testing::read_file(received), "vorn://" + site_token() + "&baseUri=" + origin);
        EXPECT_EQ(occurrences_of(launcher.output(), "[VORN] STARTING VIA PROTOCOL vorn://"), 1);
    }
}

} // namespace
} // namespace vorn
