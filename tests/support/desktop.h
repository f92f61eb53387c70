// A private desktop for the tests that hand addresses to xdg-open: its own home and XDG folders,
// with handlers for the schemes a test registers, or a browser, that note every address they get.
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
    // pointed at it and leaves any desktop session.
    explicit Desktop(const std::string& name = "vorn-desktop");
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // A handler for each scheme that notes the address it gets, then exits with `exit_status`.
    void register_handlers(const std::vector<std::string>& schemes, int exit_status = 0);
    void unregister_handlers();
    // A browser named by $BROWSER alone, as some desktops do, noting what it gets as "browser".
    void use_browser();
    // What was handed over so far, a line each: the handler's scheme (or "browser") and the
    // address, as in "vorn vorn://...". Empty when nothing was.
    std::string received() const;
    void forget_received();
    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path received_path() const { return root_ / "received.txt"; }
    std::string noting_script(const std::string& name, int exit_status) const;
    std::filesystem::path root_;
};

} // namespace vorn::testing
