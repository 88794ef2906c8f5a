#include "core/files/file_ops.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace ombrix::files {

std::string os_error(int error_number) { return std::strerror(error_number); }

namespace {

// Closes on scope exit; close errors matter only where the caller checks them itself.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now and reports whether the close succeeded (errno set when not).
    bool close_now() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

Failure os_failure() { return Failure{os_error(errno)}; }

}  // namespace

Result<PaddedText> read_padded(const std::filesystem::path& path, std::size_t padding) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return os_failure();
    return read_padded(fd.get(), padding);
}

Result<PaddedText> read_padded(int fd, std::size_t padding) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return os_failure();
    PaddedText out;
    std::size_t capacity = static_cast<std::size_t>(info.st_size) + 1;  // +1 notices growth while reading
    out.storage_.reset(new char[capacity + padding]);
    for (;;) {
        if (out.length_ == capacity) {  // the file grew while being read
            std::unique_ptr<char[]> larger(new char[capacity * 2 + padding]);
            std::memcpy(larger.get(), out.storage_.get(), out.length_);
            out.storage_ = std::move(larger);
            capacity *= 2;
        }
        const ssize_t got = ::read(fd, out.storage_.get() + out.length_, capacity - out.length_);
        if (got < 0) {
            if (errno == EINTR) continue;
            return os_failure();
        }
        if (got == 0) break;
        out.length_ += static_cast<std::size_t>(got);
    }
    std::memset(out.storage_.get() + out.length_, 0, padding);
    return out;
}

bool write_fully(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

namespace {

Status flush_folder(const std::filesystem::path& folder) {
    Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return os_failure();
    if (::fsync(fd.get()) != 0) return os_failure();
    return done();
}

// Writes into a file it creates; only a file it created is removed when a later step fails.
Status write_temporary(const std::filesystem::path& temporary, const std::filesystem::path& target,
                       std::string_view content) {
    Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode));
    if (!fd.valid()) return os_failure();
    const auto remove_on_failure = [&](Status status) {
        ::unlink(temporary.c_str());
        return status;
    };
    // Keep the permissions of the file it replaces where they are as strict (the umask may have made
    // the new file stricter still); never wider than private.
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0) ::fchmod(fd.get(), existing.st_mode & kPrivateFileMode);
    if (!write_fully(fd.get(), content)) return remove_on_failure(os_failure());
    if (::fsync(fd.get()) != 0) return remove_on_failure(os_failure());
    if (!fd.close_now()) return remove_on_failure(os_failure());
    return done();
}

}  // namespace

// A name no other writer uses at the same time, in this process or another.
std::filesystem::path temporary_name_for(const std::filesystem::path& path) {
    static std::atomic<unsigned long> counter{0};
    std::filesystem::path temporary = path;
    temporary += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    return temporary;
}

Status replace_durably(const std::filesystem::path& path, std::string_view content) {
    const auto temporary = temporary_name_for(path);
    auto written = write_temporary(temporary, path, content);
    if (!written) return written;
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error_number = errno;
        ::unlink(temporary.c_str());
        return fail(os_error(error_number));
    }
    return flush_folder(path.parent_path());
}

std::error_code ensure_private_folder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return error;
    if (::chmod(folder.c_str(), kPrivateFolderMode) != 0) return std::error_code(errno, std::generic_category());
    return {};
}

std::error_code make_folder_private(const std::filesystem::path& folder) {
    if (auto error = ensure_private_folder(folder)) return error;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::error_code ignored;
        if (!entry.is_regular_file(ignored) || entry.is_symlink(ignored)) continue;
        // The mode is changed through a descriptor of the file itself, so a name swapped for a link
        // in between cannot redirect the change.
        Descriptor fd(::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (fd.valid()) ::fchmod(fd.get(), kPrivateFileMode);
    }
    return error;
}

Status create_private_file(const std::filesystem::path& path) {
    Descriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode));
    if (!fd.valid()) return os_failure();
    return done();
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

Result<FileLock> lock_beside(const std::filesystem::path& path) {
    std::filesystem::path lock_path = path;
    lock_path += ".lock";
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
    if (fd < 0) return os_failure();
    FileLock lock(fd);
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) return os_failure();
    }
    return lock;
}

}  // namespace ombrix::files
