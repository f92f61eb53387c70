// Where the raise channel lives and who may be at its other end, per platform: a place that only
// this user can make, and a check of the server's owner before a second start asks it anything.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace vorn {

// The full name that the local server listens on and the second start connects to, for a
// channel called `base` of the profile in `profile_folder`: a socket's path in a folder of this
// user's own on POSIX, a pipe name with the user's SID and the session on Windows. Makes nothing.
std::string raise_channel_name(const std::string& base, const std::filesystem::path& profile_folder);

// Makes the channel's place ready before listening on `name`; empty when it is, otherwise why
// not, for the console.
std::string prepare_raise_channel(const std::string& name);

// The launcher at the other end of a connected channel.
struct RaiseChannelServer {
    std::uint64_t process = 0;
    // Windows: whether it was allowed to take the foreground (no such rule on POSIX).
    bool foreground_allowed = false;
};

// Checks that the server at the other end of the connected channel `descriptor` (a socket's file
// descriptor, or a pipe's HANDLE on Windows) runs as this user, and on Windows lets it take the
// foreground. The error says why it may not be asked.
std::expected<RaiseChannelServer, std::string> check_raise_channel_server(std::intptr_t descriptor);

} // namespace vorn
