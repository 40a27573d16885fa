/*
 * Does the fs plugin's file work through a descriptor of the target's folder. place_of opens the
 * folder once, and every later open, stat, create and rename names the file relative to that
 * descriptor. A replacement writes a randomly named hidden file beside the target, sets its mode,
 * syncs it and renames it over the target; TemporaryFile removes that file if any step before the
 * rename fails. Appends and open_file open the target itself with O_NOFOLLOW and O_NONBLOCK, and
 * require_regular_file then refuses anything but a regular file and clears O_NONBLOCK.
 */
#include "file_io.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace veneer::plugins {

namespace {

// Mode for files created by openat, where the umask applies; a replacement's temporary file gets
// it through fchmod, which the umask does not affect.
constexpr mode_t new_file_mode = 0644;

Error failure(std::string_view what, const std::string& path, int error) {
    // O_NOFOLLOW fails with ELOOP when the last component is a symbolic link, so that case gets a
    // plainer text.
    const char* reason = error == ELOOP ? "it is a symbolic link" : std::strerror(error);
    return make_error(std::string(what) + " " + path + ": " + reason);
}

// A canonical path's folder, opened, and the file's name in it. Everything after this goes
// through the folder's descriptor, so the folder resolved once is the one written to.
struct Place {
    UniqueFd folder;
    std::string name;
};

Result<Place> place_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    // A path without a slash fails the starts_with check; a trailing slash makes slash + 1 equal
    // the size, so "/tmp/" and "/" are refused.
    if (!path.starts_with('/') || slash + 1 >= path.size())
        return make_error("the path does not name a file: " + path);
    // For "/a.txt" the slash is at 0, so the folder is "/" and not the empty string.
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    // O_DIRECTORY makes the open fail when the folder part is not a folder.
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return failure("cannot open the folder of", path, errno);
    return Place{std::move(fd), path.substr(slash + 1)};
}

// Inspects the opened descriptor rather than the name, so the file tested is the one that was
// opened.
Result<void> require_regular_file(int fd, const std::string& path) {
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return failure("cannot inspect", path, errno);
    if (!S_ISREG(status.st_mode))
        return make_error("not a regular file: " + path);
    // Opened without blocking so that a FIFO could not stall the open; writes may block.
    const int flags = ::fcntl(fd, F_GETFL);
    // Failures of both the get and the set end here, with errno from whichever call failed.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return failure("cannot prepare", path, errno);
    return {};
}

// A new file beside the target, removed again unless it was put in the target's place.
class TemporaryFile {
  public:
    // Makes up to 100 attempts with eight random characters each. Only a name clash (EEXIST) leads
    // to another attempt; any other error ends at once. O_EXCL ensures the name is new, and 0600
    // keeps the partial contents private until fchmod.
    static Result<TemporaryFile> create(int folder, const std::string& target_name,
                                        const std::string& path) {
        constexpr std::string_view letters =
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        // Hidden and derived from the target's name, shortened to stay within NAME_MAX.
        const std::string stem = "." + target_name.substr(0, 200) + ".";
        for (int attempt = 0; attempt < 100; ++attempt) {
            unsigned char random[8];
            if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
                return failure("cannot name a temporary file for", path, errno);
            std::string name = stem;
            for (unsigned char byte : random)
                name += letters[byte % letters.size()];
            UniqueFd fd(::openat(folder, name.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (fd)
                return TemporaryFile(folder, std::move(name), std::move(fd));
            if (errno != EEXIST)
                return failure("cannot create a temporary file for", path, errno);
        }
        return make_error("cannot create a temporary file for " + path + ": all names taken");
    }

    // The moved-from object is marked placed, so its destructor does not unlink the file the new
    // object now owns.
    TemporaryFile(TemporaryFile&& other) noexcept
        : folder_(other.folder_),
          name_(std::move(other.name_)),
          fd_(std::move(other.fd_)),
          placed_(std::exchange(other.placed_, true)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    // folder_ is only borrowed, so the Place holding that descriptor must outlive this object.
    ~TemporaryFile() {
        if (!placed_)
            ::unlinkat(folder_, name_.c_str(), 0);
    }

    int fd() const { return fd_.get(); }
    const std::string& name() const { return name_; }
    // Called only after a successful rename; from then on the name is the target's and must not be
    // unlinked.
    void placed() { placed_ = true; }

  private:
    TemporaryFile(int folder, std::string name, UniqueFd fd)
        : folder_(folder), name_(std::move(name)), fd_(std::move(fd)) {}
    int folder_;
    std::string name_;
    UniqueFd fd_;
    bool placed_ = false;
};

// Writes into the target itself rather than through a temporary file, so a failed write can leave
// part of the bytes appended.
Result<void> append_to_file(const Place& place, const std::string& path,
                            std::span<const std::uint8_t> bytes, WriteFileOptions options) {
    int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    // create_new takes precedence over create; with neither, a missing file fails with ENOENT.
    if (options.create_new) {
        flags |= O_CREAT | O_EXCL;
    } else if (options.create) {
        flags |= O_CREAT;
    }
    UniqueFd fd(::openat(place.folder.get(), place.name.c_str(), flags, new_file_mode));
    if (!fd)
        return failure("cannot open", path, errno);
    if (auto regular = require_regular_file(fd.get(), path); !regular)
        return regular;
    if (auto written = write_all(fd.get(), bytes); !written)
        return make_error("failed to write " + path + ": " + written.error().message);
    return {};
}

Result<void> replace_file(const Place& place, const std::string& path,
                          std::span<const std::uint8_t> bytes, WriteFileOptions options) {
    const int folder = place.folder.get();
    struct stat existing {};
    // Inspects the name without following it, so a symbolic link at the target is reported instead
    // of being replaced; errno is read only when the call failed.
    const bool exists = ::fstatat(folder, place.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT)
        return failure("cannot inspect", path, errno);
    if (exists && S_ISLNK(existing.st_mode))
        return failure("cannot write", path, ELOOP);
    if (exists && !S_ISREG(existing.st_mode))
        return make_error("not a regular file: " + path);
    if (exists && options.create_new)
        return failure("cannot create", path, EEXIST);
    if (!exists && !options.create)
        return failure("cannot write", path, ENOENT);

    auto temporary = TemporaryFile::create(folder, place.name, path);
    if (!temporary)
        return temporary.error();
    if (auto written = write_all(temporary->fd(), bytes); !written)
        return make_error("failed to write " + path + ": " + written.error().message);
    // Keeps the permission and special bits of the file being replaced, so 0755 stays 0755; only
    // the mode is carried over.
    const mode_t mode = exists ? existing.st_mode & 07777 : new_file_mode;
    // fsync comes before the rename, so the file that takes the target's place already holds all
    // its bytes on disk.
    if (::fchmod(temporary->fd(), mode) != 0 || ::fsync(temporary->fd()) != 0)
        return failure("failed to write", path, errno);
    // Without RENAME_NOREPLACE a file created meanwhile would be replaced after all.
    const unsigned int rename_flags = options.create_new ? RENAME_NOREPLACE : 0;
    // A rename within one folder swaps the name in one step, so the target holds either the old or
    // the new contents. If the rename fails, the destructor removes the temporary file.
    if (::renameat2(folder, temporary->name().c_str(), folder, place.name.c_str(), rename_flags) !=
        0) {
        return failure("failed to write", path, errno);
    }
    temporary->placed();
    return {};
}

}  // namespace

// Loops because write may write fewer bytes than asked, and retries a call interrupted by EINTR.
// Any other failure reports the bytes already written, for example "No space left on device after
// 4096 bytes".
Result<std::size_t> write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            // errno is saved before string building can change it.
            const int error = errno;
            return make_error(std::string(std::strerror(error)) + " after " +
                              std::to_string(written) + " bytes");
        }
        written += static_cast<std::size_t>(count);
    }
    return written;
}

Result<void> write_file(const std::string& path, std::span<const std::uint8_t> bytes,
                        WriteFileOptions options) {
    auto place = place_of(path);
    if (!place)
        return place.error();
    // An append writes into the file itself; anything else replaces it through a temporary file.
    return options.append ? append_to_file(place.value(), path, bytes, options)
                          : replace_file(place.value(), path, bytes, options);
}

Result<UniqueFd> open_file(const std::string& path, const OpenOptions& options) {
    const bool writes = options.write || options.append;
    if (!options.read && !writes)
        return make_error("cannot open " + path + ": ask for read, write or append access");
    if (!writes && (options.truncate || options.create || options.create_new)) {
        return make_error("cannot open " + path +
                          ": creating or truncating a file needs write or append access");
    }
    // With create_new the file is new, so truncate is ignored below and may be combined with
    // append.
    if (options.append && options.truncate && !options.create_new)
        return make_error("cannot open " + path + ": truncate and append exclude each other");

    int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    // Read plus append gives O_RDWR | O_APPEND, and write alone gives O_WRONLY.
    flags |= options.read && writes ? O_RDWR : options.read ? O_RDONLY : O_WRONLY;
    if (options.append)
        flags |= O_APPEND;
    if (options.create_new) {
        flags |= O_CREAT | O_EXCL;
    } else {
        if (options.create)
            flags |= O_CREAT;
        if (options.truncate)
            flags |= O_TRUNC;
    }
    auto place = place_of(path);
    if (!place)
        return place.error();
    // new_file_mode matters only when O_CREAT actually creates the file.
    UniqueFd fd(::openat(place->folder.get(), place->name.c_str(), flags, new_file_mode));
    if (!fd)
        return failure("cannot open", path, errno);
    if (auto regular = require_regular_file(fd.get(), path); !regular)
        return regular.error();
    return fd;
}

}  // namespace veneer::plugins
