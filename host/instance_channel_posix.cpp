// The raise channel on POSIX: a socket in a folder that only this user can write, and the
// server's user (SO_PEERCRED) checked before a second start asks it for the window.
#include "host/instance_channel.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vorn {
namespace {

// Qt binds a socket that has access options as "<name>XXXXXX/s" first and renames it into place,
// so that path must fit a socket address as well.
constexpr std::size_t LONGEST_NAME = sizeof(sockaddr_un::sun_path) - 1 - 8;

std::string quoted(const std::string& path) {
    return "'" + path + "'";
}

bool absolute(const char* path) {
    return path != nullptr && path[0] == '/';
}

// Judged from the folder itself, never through a link.
enum class Folder { ours, missing, other };

Folder folder_state(const std::string& folder, mode_t others_may_not) {
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) {
        return errno == ENOENT ? Folder::missing : Folder::other;
    }
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & others_may_not) != 0) {
        return Folder::other;
    }
    return Folder::ours;
}

std::string join(const std::string& folder, const std::string& name) {
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

} // namespace

std::string raise_channel_name(const std::string& base, const std::filesystem::path& profile_folder) {
    // The session's own folder, which no other user can write (0700), where the desktop has one.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); absolute(runtime)) {
        const std::string name = join(runtime, base);
        if (name.size() <= LONGEST_NAME && folder_state(runtime, 077) == Folder::ours) {
            return name;
        }
    }
    // Else a folder of this user's own in the temporary folder, made on the first listen. Another
    // user can make one of that name first; the profile's folder then serves.
    const std::string user_folder = "vornhald-launcher-" + std::to_string(::geteuid());
    const char* temporary = std::getenv("TMPDIR");
    std::string folder = join(absolute(temporary) ? temporary : "/tmp", user_folder);
    if (join(folder, base).size() > LONGEST_NAME) {
        folder = join("/tmp", user_folder);
    }
    const std::string in_temporary = join(folder, base);
    if (folder_state(folder, 0) != Folder::other) {
        return in_temporary;
    }
    const std::string in_profile = join(profile_folder.string(), base);
    if (profile_folder.is_absolute() && in_profile.size() <= LONGEST_NAME &&
        folder_state(profile_folder.string(), 022) == Folder::ours) {
        return in_profile;
    }
    // Listening there fails and says why.
    return in_temporary;
}

std::string prepare_raise_channel(const std::string& name) {
    const std::string folder = name.substr(0, name.rfind('/'));
    if (folder.empty() || name.size() > LONGEST_NAME) {
        return "no folder of this user's own for " + quoted(name);
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return "cannot make the folder " + quoted(folder) + ": " + std::strerror(errno);
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP || error == ENOTDIR) {
            return quoted(folder) + " is not a folder of this user's own";
        }
        return "cannot open the folder " + quoted(folder) + ": " + std::strerror(error);
    }
    struct stat status {};
    std::string problem;
    if (::fstat(fd, &status) != 0) {
        problem = "cannot look at the folder " + quoted(folder) + ": " + std::strerror(errno);
    } else if (status.st_uid != ::geteuid()) {
        problem = quoted(folder) + " belongs to another user";
    } else if ((status.st_mode & 022) != 0 && ::fchmod(fd, status.st_mode & 0755) != 0) {
        // This user's own, but others could put a socket of their own there.
        problem = quoted(folder) + " can be written by other users";
    }
    ::close(fd);
    return problem;
}

std::expected<RaiseChannelServer, std::string> check_raise_channel_server(std::intptr_t descriptor) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        return std::unexpected(std::string("cannot ask who listens: ") + std::strerror(errno));
    }
    if (peer.uid != ::geteuid()) {
        return std::unexpected("another user (" + std::to_string(peer.uid) + ") listens");
    }
    return RaiseChannelServer{.process = static_cast<std::uint64_t>(peer.pid)};
}

} // namespace vorn
