/*
 * Points the process's own environment at a temporary folder and fills that folder with the
 * desktop entries and shell scripts through which xdg-open finds a handler. The scripts append
 * their first argument to one file under the root, and received() reads that file back, so the
 * handlers and the test share nothing but the folder. The environment belongs to the whole
 * process: programs must be started after the constructor has run to inherit it.
 */
#include "tests/support/desktop.h"

#include "tests/support/standin.h"

#include <cstdlib>
#include <unistd.h>

namespace vorn::testing {

namespace fs = std::filesystem;

std::vector<std::string> private_desktop_environment(const fs::path& home) {
    return {"HOME=" + home.string(),
            "XDG_DATA_HOME=" + (home / "data").string(),
            "XDG_CONFIG_HOME=" + (home / "config").string(),
            "XDG_CACHE_HOME=" + (home / "cache").string(),
            "XDG_DATA_DIRS=" + (home / "none").string(),
            "XDG_CONFIG_DIRS=" + (home / "none").string(),
            "BROWSER=/bin/false"};
}

// For the scheme mailto this writes handler-mailto, the entry test-mailto.desktop whose Exec names
// that script, and the line x-scheme-handler/mailto=test-mailto.desktop in the defaults.
void register_handler(const fs::path& home, const std::string& scheme, const std::string& script) {
    const fs::path program = home / ("handler-" + scheme);
    const fs::path entry = home / "data/applications" / ("test-" + scheme + ".desktop");
    const fs::path defaults = home / "config/mimeapps.list";
    fs::create_directories(entry.parent_path());
    fs::create_directories(defaults.parent_path());
    write_file(program, script);
    // A newly written file has no execute bit, and Exec could not start it.
    fs::permissions(program, fs::perms::owner_all);
    write_file(entry, "[Desktop Entry]\nType=Application\nName=Test " + scheme + "\nExec=" + program.string() +
                          " %u\nMimeType=x-scheme-handler/" + scheme + ";\nNoDisplay=true\n");
    // The list is read back and written whole, so schemes registered earlier stay and the group
    // heading is written only once.
    std::string list = fs::exists(defaults) ? read_file(defaults) : "[Default Applications]\n";
    list += "x-scheme-handler/" + scheme + "=" + entry.filename().string() + "\n";
    write_file(defaults, list);
}

// The process id keeps test programs that run side by side apart. Two objects of one name in the
// same process would share the folder, and the second would empty it.
Desktop::Desktop(const std::string& name) : root_(fs::temp_directory_path() / (name + "-" + std::to_string(getpid()))) {
    fs::remove_all(root_);
    fs::create_directories(root_ / "data/applications");
    fs::create_directories(root_ / "config");
    for (const auto& entry : private_desktop_environment(root_)) {
        const auto equals = entry.find('=');
        setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
    unsetenv("XDG_CURRENT_DESKTOP");
    unsetenv("DESKTOP_SESSION");
}

Desktop::~Desktop() {
    // name_browser_only() may have left BROWSER naming a script in the folder about to go.
    setenv("BROWSER", "/bin/false", 1);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

void Desktop::register_handlers(const std::vector<std::string>& schemes, int exit_status) {
    // The new schemes replace the earlier ones instead of joining them.
    unregister_handlers();
    for (const auto& scheme : schemes) {
        register_handler(root_, scheme,
                         "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + received_path().string() + "'\nexit " +
                             std::to_string(exit_status) + "\n");
    }
}

void Desktop::unregister_handlers() {
    for (const auto& entry : fs::directory_iterator(root_ / "data/applications")) {
        fs::remove(entry.path());
    }
    fs::remove(root_ / "config/mimeapps.list");
}

void Desktop::name_browser_only() {
    unregister_handlers();
    const fs::path browser = root_ / "browser";
    write_file(browser, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + received_path().string() + "'\n");
    fs::permissions(browser, fs::perms::owner_all);
    setenv("BROWSER", browser.c_str(), 1);
}

std::string Desktop::received() const {
    return fs::exists(received_path()) ? read_file(received_path()) : "";
}

void Desktop::forget_received() {
    fs::remove(received_path());
}

} // namespace vorn::testing
