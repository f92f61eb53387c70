#include "update/swf_sync.h"

#include "platform/console.h"
#include "update/content_length.h"
#include "update/file_io.h"

#include <cstdint>
#include <vector>

namespace vorn {
namespace {

constexpr std::size_t CHUNK_SIZE = 1024 * 1024;

std::filesystem::path temporary_of(const std::filesystem::path& file) {
    auto path = file;
    path += ".tmp";
    return path;
}

bool is_stored(const std::filesystem::path& file) {
    std::error_code error;
    return std::filesystem::is_regular_file(file, error);
}

std::expected<bool, Error> check(HttpClient& http, const SwfSettings& settings) {
    auto answer = http.head(settings.swf_url, settings.headers, settings.check_timeouts);
    if (!answer) {
        return std::unexpected(answer.error());
    }
    if (answer->status != 200) {
        console::line("[VORN] Cannot check SWF update.");
        return true;
    }
    if (!answer->content_length || answer->content_length->empty()) {
        console::line("[VORN] Server did not provide Content-Length for SWF.");
        return true;
    }
    auto server_size = parse_content_length(*answer->content_length);
    if (!server_size) {
        return std::unexpected(server_size.error());
    }
    std::error_code error;
    const auto local_size = std::filesystem::file_size(settings.swf_file, error);
    if (error) {
        return std::unexpected(Error{"OSError", error.message() + ": '" + settings.swf_file.string() + "'"});
    }
    if (local_size != *server_size) {
        console::line("[VORN] New version of client.swf detected (Local: " + std::to_string(local_size) +
                      ", Server: " + std::to_string(*server_size) + ").");
        return download_swf(http, settings);
    }
    console::line("[VORN] client.swf is up to date.");
    return true;
}

// Streams the body through one fixed buffer into the temporary file; returns the byte total.
std::expected<std::uintmax_t, Error> download_to(HttpClient& http, const SwfSettings& settings,
                                                 const std::filesystem::path& temporary) {
    auto file = OutputFile::create(temporary);
    if (!file) {
        return std::unexpected(file.error());
    }
    std::vector<std::byte> buffer;
    buffer.reserve(CHUNK_SIZE);
    std::uintmax_t total = 0;
    const ChunkSink sink = [&](std::span<const std::byte> bytes) -> std::expected<void, Error> {
        while (!bytes.empty()) {
            const auto take = std::min(bytes.size(), CHUNK_SIZE - buffer.size());
            buffer.insert(buffer.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
            bytes = bytes.subspan(take);
            total += take;
            if (buffer.size() == CHUNK_SIZE) {
                if (auto written = file->write(buffer); !written) {
                    return written;
                }
                buffer.clear();
            }
        }
        return {};
    };
    if (auto answer = http.get(settings.swf_url, settings.headers, settings.download_timeouts, sink); !answer) {
        return std::unexpected(answer.error());
    }
    if (auto written = file->write(buffer); !written) {
        return std::unexpected(written.error());
    }
    // On the disk before the rename, so that a power cut never leaves an empty client file.
    if (auto closed = file->sync_and_close(); !closed) {
        return std::unexpected(closed.error());
    }
    return total;
}

} // namespace

bool download_swf(HttpClient& http, const SwfSettings& settings) {
    console::line("[VORN] Downloading client.swf...");
    const auto temporary = temporary_of(settings.swf_file);
    auto total = download_to(http, settings, temporary);
    if (total) {
        if (auto placed = replace_file(temporary, settings.swf_file); placed) {
            console::line("[VORN] client.swf downloaded (" + std::to_string(*total) + " bytes).");
            return true;
        } else {
            total = std::unexpected(placed.error());
        }
    }
    console::line("[VORN] SWF download error: " + total.error().call_form());
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return is_stored(settings.swf_file);
}

bool check_and_update_swf(HttpClient& http, const SwfSettings& settings) {
    console::blank_then("[VORN] Checking client.swf...");
    try {
        if (!is_stored(settings.swf_file)) {
            console::line("[VORN] client.swf does not exist.");
            return download_swf(http, settings);
        }
        auto result = check(http, settings);
        if (result) {
            return *result;
        }
        console::line("[VORN] SWF check error: " + result.error().call_form());
    } catch (const std::exception& error) {
        console::line("[VORN] SWF check error: " + Error{"RuntimeError", error.what()}.call_form());
    }
    return is_stored(settings.swf_file);
}

} // namespace vorn
