#include "update/swf_sync.h"

#include "platform/boundary.h"
#include "platform/console.h"
#include "update/content_length.h"
#include "update/file_io.h"
#include "update/progress_text.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

namespace vorn {
namespace {

constexpr std::size_t CHUNK_SIZE = 1024 * 1024;

// The suffix is added to the full name, giving "client.swf.tmp" in the same folder, so the final
// rename stays within one directory.
std::filesystem::path temporary_of(const std::filesystem::path& file) {
    auto path = file;
    path += ".tmp";
    return path;
}

// A link counts as no file: it is never followed, and a download replaces the link itself.
bool is_stored(const std::filesystem::path& file) {
    // The error is not looked at: when the status can't be read, the type is not a regular file
    // and the answer is false.
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::symlink_status(file, error));
}

constexpr std::string_view IN_USE_LINE = "[VORN] Another launcher is downloading client.swf.";

// Declared ahead because check calls it and its definition comes later.
bool download(HttpClient& http, const SwfSettings& settings, std::optional<std::uint64_t> server_size);

// The download's progress line on a terminal, redrawn at most ten times a second.
class ProgressLine {
public:
    void update(std::uint64_t received, std::optional<std::uint64_t> size) {
        const auto now = std::chrono::steady_clock::now();
        if (received == 0 || !console::shows_progress() || now - shown_ < std::chrono::milliseconds(100)) {
            return;
        }
        shown_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        std::string text = "[VORN] Downloading: " + amount(static_cast<double>(received));
        if (size) {
            text += " of " + amount(static_cast<double>(*size));
        }
        // The first half second is too short for a steady rate. As received is above zero, the
        // rate is too, and the division for the time left holds.
        if (seconds >= 0.5 && received > 0) {
            const double rate = static_cast<double>(received) / seconds;
            text += ", " + amount(rate) + "/s";
            // The sizes are unsigned, so a body longer than announced would wrap the subtraction.
            // With 30 of 40 MiB after 15 seconds the rate is 2 MiB/s, and the 10 MiB left read
            // "0:05 left".
            if (size && *size >= received) {
                text += ", " + duration(static_cast<double>(*size - received) / rate) + " left";
            }
        }
        console::progress(text);
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    // Set one second back so that the first report is not held up by the 100 ms limit. It is
    // computed from start_, which must stay declared before it.
    std::chrono::steady_clock::time_point shown_ = start_ - std::chrono::seconds(1);
};

// An error means that the check itself failed. A server that answers without a usable status or
// length is no error: the stored file is kept and the result is true.
std::expected<bool, Error> check(HttpClient& http, const SwfSettings& settings, const std::filesystem::path& swf_file) {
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
    const auto local_size = std::filesystem::file_size(swf_file, error);
    if (error) {
        return std::unexpected(Error{"OSError", error.message() + ": '" + swf_file.string() + "'"});
    }
    // A difference either way starts a download, so a smaller file on the server replaces a larger
    // local one.
    if (local_size != *server_size) {
        console::line("[VORN] New version of client.swf detected (Local: " + std::to_string(local_size) +
                      ", Server: " + std::to_string(*server_size) + ").");
        return download(http, settings, static_cast<std::uint64_t>(*server_size));
    }
    console::line("[VORN] client.swf is up to date.");
    return true;
}

// Streams the body through one fixed buffer into the temporary file, then puts it in place;
// returns the byte total. A file that this call made is gone again after any failure.
std::expected<std::uint64_t, Error> download_to(HttpClient& http, const SwfSettings& settings,
                                                const std::filesystem::path& swf_file,
                                                std::optional<std::uint64_t> server_size) {
    auto file = OutputFile::create(temporary_of(swf_file));
    if (!file) {
        return std::unexpected(file.error());
    }
    if (!file->locked()) {
        console::line("[VORN] This folder has no file locks: client.swf.tmp is written without one.");
    }
    std::vector<std::byte> buffer;
    // take never exceeds the room left, so the buffer stays within this reservation and does not
    // grow.
    buffer.reserve(CHUNK_SIZE);
    std::uint64_t total = 0;
    const ChunkSink sink = [&](std::span<const std::byte> bytes) -> std::expected<void, Error> {
        // One span may fill the buffer more than once. With 1000000 bytes held and 100000
        // arriving, 48576 complete the chunk and are written, and 51424 begin the next.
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
    // Must outlive http.get, because the progress callback holds it by reference. Its clock starts
    // here, just before the request.
    ProgressLine progress;
    // The download's own length wins; the check's size stands in where it gives none that holds.
    const BodyLimits limits{.expected_size = server_size,
                            .ceiling = settings.max_client_bytes,
                            .progress =
                                [&progress, &settings](std::uint64_t received, std::optional<std::uint64_t> size) {
                                    progress.update(received, size);
                                    // The watch gets every report, while the console line above
                                    // limits its own redraws.
                                    if (settings.watch.progress) {
                                        settings.watch.progress(received, size);
                                    }
                                },
                            .only_status_200 = true,
                            .stop_requested = settings.watch.stop_requested};
    // Collects the outcome of the transfer, the last write and the commit, so that a failure in
    // any of them reaches the one discard below.
    std::expected<void, Error> done;
    if (auto answer = http.get(settings.swf_url, settings.headers, settings.download_timeouts, sink, limits); !answer) {
        done = std::unexpected(answer.error());
    } else {
        // The sink writes full chunks only, so the remainder, possibly nothing, is still in the
        // buffer.
        done = file->write(buffer);
    }
    // On the disk before the rename, so that a power cut never leaves an empty client file.
    if (done) {
        done = file->commit(swf_file);
    }
    if (!done) {
        file->discard();
        return std::unexpected(done.error());
    }
    return total;
}

bool download(HttpClient& http, const SwfSettings& settings, std::optional<std::uint64_t> server_size) {
    console::line("[VORN] Downloading client.swf...");
    if (!settings.swf_file) {
        console::line("[VORN] SWF download error: " + settings.swf_file.error().call_form());
        return false;
    }
    const auto& swf_file = *settings.swf_file;
    // Whatever way the download ends, the watch hears of it; nothing it throws leaves here.
    struct Finish {
        const DownloadWatch& watch;
        ~Finish() {
            if (watch.finished) {
                guarded("the download window", watch.finished);
            }
        }
    } finish{settings.watch};
    try {
        if (settings.watch.started) {
            settings.watch.started();
        }
        auto total = download_to(http, settings, swf_file, server_size);
        if (total) {
            console::line("[VORN] client.swf downloaded (" + std::to_string(*total) + " bytes).");
            return true;
        }
        if (total.error().kind == IN_USE_KIND) {
            console::line(IN_USE_LINE);
        } else {
            console::line("[VORN] SWF download error: " + total.error().call_form());
        }
    } catch (...) {
        // The temporary file is gone already: the output file removes it as the exception passes.
        const auto [kind, message] = caught_error();
        console::line("[VORN] SWF download error: " + Error{kind, message}.call_form());
    }
    return is_stored(swf_file);
}

} // namespace

bool download_swf(HttpClient& http, const SwfSettings& settings) {
    // No length was asked for beforehand, so only the download's own answer can tell the size.
    return download(http, settings, std::nullopt);
}

bool check_and_update_swf(HttpClient& http, const SwfSettings& settings) {
    console::blank_then("[VORN] Checking client.swf...");
    if (!settings.swf_file) {
        console::line("[VORN] SWF check error: " + settings.swf_file.error().call_form());
        return false;
    }
    const auto& swf_file = *settings.swf_file;
    try {
        // A leftover of a killed run would otherwise stay for good; one that another launcher
        // still writes is left alone, and so is the stored file.
        if (auto leftover = remove_leftover(temporary_of(swf_file)); leftover && *leftover == Leftover::in_use) {
            console::line(IN_USE_LINE);
            return is_stored(swf_file);
        }
        if (!is_stored(swf_file)) {
            console::line("[VORN] client.swf does not exist.");
            return download(http, settings, std::nullopt);
        }
        auto result = check(http, settings, swf_file);
        if (result) {
            return *result;
        }
        console::line("[VORN] SWF check error: " + result.error().call_form());
    } catch (...) {
        const auto [kind, message] = caught_error();
        console::line("[VORN] SWF check error: " + Error{kind, message}.call_form());
    }
    return is_stored(swf_file);
}

} // namespace vorn
