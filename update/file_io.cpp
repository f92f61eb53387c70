// What OutputFile does the same way on every platform; the handle itself is the platform's.
#include "update/file_io.h"

namespace vorn {

std::expected<OutputFile, Error> OutputFile::create(const std::filesystem::path& path) {
    auto leftover = remove_leftover(path);
    if (!leftover) {
        return std::unexpected(leftover.error());
    }
    if (*leftover == Leftover::in_use) {
        return std::unexpected(in_use_error(path));
    }
    return create_new(path);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(other.handle_), locked_(other.locked_) {
    other.handle_ = -1;
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        discard();
        path_ = std::move(other.path_);
        handle_ = other.handle_;
        locked_ = other.locked_;
        other.handle_ = -1;
    }
    return *this;
}

// An exception between the creation and the commit must not leave the file behind.
OutputFile::~OutputFile() {
    discard();
}

} // namespace vorn
