// A private desktop for the tests that hand addresses to xdg-open: its own home and XDG folders,
// with handlers for the schemes a test registers that note every address they are given.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vorn::testing {

// The environment of a private desktop whose home is `home`, as "NAME=value" entries: its own
// home and XDG folders, and a browser fall-back that fails, so that xdg-open finds only the
// handlers registered there. A desktop session's variables must be left out besides.
std::vector<std::string> private_desktop_environment(const std::filesystem::path& home);

// Makes `script` (a whole shell script) the handler of `scheme` addresses for the desktop whose
// home is `home` (its data/applications and config/mimeapps.list).
void register_handler(const std::filesystem::path& home, const std::string& scheme, const std::string& script);

class Desktop {
public:
    // Under the temporary folder, named `name` and this process's id, made empty; this process is
    // pointed at it, outside any desktop session.
    explicit Desktop(const std::string& name = "vorn-desktop");
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // A handler for each scheme that notes the address it gets, then exits with `exit_status`.
    void register_handlers(const std::vector<std::string>& schemes, int exit_status = 0);
    void unregister_handlers();
    // No handler for any scheme, and the browser named by $BROWSER alone, as some desktops do;
    // it notes what it gets like the handlers.
    void name_browser_only();
    // The addresses handed over so far, one line each; empty when none was.
    std::string received() const;
    void forget_received();
    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path received_path() const { return root_ / "received.txt"; }
    std::filesystem::path root_;
};

} // namespace vorn::testing
