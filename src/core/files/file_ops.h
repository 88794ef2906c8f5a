#pragma once
// File operations on POSIX descriptors, so that failures carry the operating
// system's own description and rewrites can be made durable.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "core/result.h"

namespace ombrix::files {

// The operating system's description of an errno value.
std::string os_error(int error_number);

// Prompts, answers and settings are the user's alone: every file the app keeps is made with these
// modes, whatever the umask.
inline constexpr unsigned kPrivateFileMode = 0600;
inline constexpr unsigned kPrivateFolderMode = 0700;

// Creates `folder` (and missing parents) and gives it kPrivateFolderMode; the error's message when
// it cannot. Parents keep their own modes.
std::error_code ensure_private_folder(const std::filesystem::path& folder);

// ensure_private_folder, and every regular file directly inside given kPrivateFileMode: what an
// earlier version made under a looser umask is tightened at start. Links are not followed.
std::error_code make_folder_private(const std::filesystem::path& folder);

// Creates `path` with kPrivateFileMode when it is missing (for files another library creates, which
// then keeps that mode for its own companions); an existing file is left as it is.
Status create_private_file(const std::filesystem::path& path);

// A whole file read into memory, followed by spare zero bytes so that a JSON parser that reads a
// little past the end of any line stays inside the buffer.
class PaddedText {
public:
    std::string_view text() const { return std::string_view(storage_.get(), length_); }

private:
    friend Result<PaddedText> read_padded(int fd, std::size_t padding);
    // Left uninitialised but for the padding: a 10 MB log is read on every page load, and filling
    // the buffer first costs as much as the read.
    std::unique_ptr<char[]> storage_;
    std::size_t length_ = 0;
};

Result<PaddedText> read_padded(const std::filesystem::path& path, std::size_t padding);
// The same for a file already open, read from where its position stands to its end.
Result<PaddedText> read_padded(int fd, std::size_t padding);

// Writes all of `bytes`, retrying short writes; false with errno set on failure.
bool write_fully(int fd, std::string_view bytes);

// Replaces the file so that a crash at any moment leaves either the old content or the new: a
// temporary file of its own name beside it, flushed to disk, renamed over it, then the folder flushed.
Status replace_durably(const std::filesystem::path& path, std::string_view content);

// An exclusive advisory lock (flock) on "<path>.lock", held until destroyed. Other processes that
// take the same lock (the window and `ombrix bus` on one log) wait for it; the lock file itself is
// never renamed over, so the lock holds across rewrites of the log.
class FileLock {
public:
    ~FileLock();
    FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileLock& operator=(FileLock&&) = delete;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    explicit FileLock(int fd) : fd_(fd) {}
    friend Result<FileLock> lock_beside(const std::filesystem::path& path);
    int fd_;
};

Result<FileLock> lock_beside(const std::filesystem::path& path);

}  // namespace ombrix::files
