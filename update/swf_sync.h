// Keeps client.swf beside the executable equal in size to the copy on the update site.
#pragma once

#include "update/http.h"

#include <filesystem>
#include <string>

namespace vorn {

struct SwfSettings {
    std::string swf_url;
    std::filesystem::path swf_file;
    Headers headers;
    Timeouts check_timeouts{std::chrono::seconds(10), std::chrono::seconds(10)};
    Timeouts download_timeouts{std::chrono::seconds(60), std::chrono::seconds(60)};
};

// True when a client file is there to be used: up to date, kept because the site gave no
// answer on its size, or freshly downloaded.
bool check_and_update_swf(HttpClient& http, const SwfSettings& settings);

// Downloads through "<swf_file>.tmp" and renames it into place; the stored file changes only
// by that rename. Returns whether the stored file exists afterwards.
bool download_swf(HttpClient& http, const SwfSettings& settings);

} // namespace vorn
