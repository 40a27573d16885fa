/*
 * Finds a download folder: an absolute named path first, then Downloads under home. Each is made
 * if missing and is accepted only when it opens as a folder other than home and its resolved path
 * still reaches the folder opened. A candidate that is turned down has the folders made for it
 * removed again, and the error gathers the reasons of all candidates.
 */
#include "download_folder.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "posix_path.hpp"

namespace veneer {
namespace {

// The folders of `path` that did not exist, made (parents first). `made` lists them, so that a
// folder turned down can be taken back.
bool make_folders(const std::string& path, std::vector<std::string>& made) {
    // Starting at index 1 skips the leading '/' of an absolute path, so "/a/b" makes "/a" and then
    // "/a/b"; the whole path comes last, once no further '/' is found.
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string prefix = path.substr(0, end);
        if (mkdir(prefix.c_str(), 0755) == 0)
            made.push_back(prefix);
        else if (errno != EEXIST)
            return false;
        if (end == std::string::npos)
            return true;
    }
}

// Newest first, so each child goes before its parent, since rmdir removes only empty folders.
void take_back(std::vector<std::string>& made) {
    for (auto it = made.rbegin(); it != made.rend(); ++it)
        rmdir(it->c_str());
    made.clear();
}

struct Candidate {
    DownloadFolder folder;
    std::string why_not;  // empty when the folder is one
};

std::string quoted(std::string_view path) {
    return "\"" + std::string(path) + "\"";
}

Candidate try_folder(const std::string& path, const char* home) {
    std::vector<std::string> made;
    Candidate c;
    if (!make_folders(path, made)) {
        c.why_not = quoted(path) + " cannot be made (" + std::strerror(errno) + ")";
        take_back(made);
        return c;
    }
    c.folder.fd = UniqueFd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Saved now, because opening the home folder can overwrite errno.
    const int open_error = errno;
    const UniqueFd home_fd(open(home, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const auto folder = c.folder.fd ? identity_of(c.folder.fd.get()) : std::nullopt;
    const auto home_folder = home_fd ? identity_of(home_fd.get()) : std::nullopt;
    std::array<char, PATH_MAX> real{};
    // The checks run in order and the first failure gives the reason. Equal device and inode
    // refuse the home folder under any other path, and the realpath check catches a path that was
    // swapped between open and resolution.
    if (!folder)
        c.why_not = quoted(path) + " is no folder (" + std::strerror(open_error) + ")";
    else if (!home_folder)
        c.why_not = "the home folder " + quoted(home) + " cannot be opened";
    else if (*folder == *home_folder)
        c.why_not = quoted(path) + " is the home folder";
    else if (realpath(path.c_str(), real.data()) == nullptr || identity_at(real.data()) != folder)
        c.why_not = quoted(path) + " changed while it was opened";
    if (!c.why_not.empty()) {
        take_back(made);
        return c;
    }
    // The stored path is the resolved one, free of links and dot parts.
    c.folder.path = real.data();
    c.folder.identity = *folder;
    return c;
}

}  // namespace

std::optional<FileIdentity> identity_of(int fd) {
    struct stat s {};
    if (fstat(fd, &s) != 0)
        return std::nullopt;
    return FileIdentity{s.st_dev, s.st_ino};
}

std::optional<FileIdentity> identity_at(const char* path) {
    struct stat s {};
    if (stat(path, &s) != 0)
        return std::nullopt;
    return FileIdentity{s.st_dev, s.st_ino};
}

Result<DownloadFolder> open_download_folder(std::optional<std::string_view> named,
                                            std::string_view home) {
    const std::string home_path(home);
    std::vector<std::string> paths;
    // A relative named path is passed over without a reason.
    if (named && posix_path::is_absolute(*named))
        paths.emplace_back(*named);
    const std::array parts{home_path, std::string("Downloads")};
    paths.push_back(posix_path::join(parts));
    std::string reasons;
    for (const std::string& path : paths) {
        Candidate c = try_folder(path, home_path.c_str());
        if (c.why_not.empty())
            return std::move(c.folder);
        reasons += (reasons.empty() ? "" : "; ") + c.why_not;
    }
    return make_error("no download folder other than the home folder: " + reasons);
}

}  // namespace veneer
