// The portal's browser profile: named and kept on disk, so that the login survives a restart.
#pragma once

#include <filesystem>
#include <memory>

class QWebEngineProfile;

namespace vorn {

// Where the profile keeps its storage and its cache: the given folder, or else the "profile"
// folder in the platform's per-user data (cache) place.
std::filesystem::path profile_storage_place(const std::filesystem::path& given);
std::filesystem::path profile_cache_place(const std::filesystem::path& given);

// The profile on those folders, with the system's proxy settings. Needs a QApplication; delete
// every page of it first.
std::unique_ptr<QWebEngineProfile> make_portal_profile(const std::filesystem::path& storage,
                                                       const std::filesystem::path& cache);

} // namespace vorn
