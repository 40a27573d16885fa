/*
 * Creates a download's file under the first free numbered name, through the folder's descriptor,
 * and then checks that the folder's path still reaches that very file.
 */
#include "download_claim.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "download_name.hpp"
#include "posix_path.hpp"

namespace veneer {
namespace {

// n runs from 0 up to this, so at most 10000 names are tried.
constexpr unsigned most_numbers = 9999;

std::optional<FileIdentity> identity_of_link(const std::string& path) {
    struct stat s {};
    if (lstat(path.c_str(), &s) != 0)
        return std::nullopt;
    return FileIdentity{s.st_dev, s.st_ino};
}

}  // namespace

bool ClaimedFile::is_ours() const {
    return identity_of_link(path) == identity;
}

std::optional<ClaimedFile> claim_download_file(const DownloadFolder& folder,
                                               const std::string& name) {
    for (unsigned n = 0; n <= most_numbers; ++n) {
        const std::string file = numbered_download_name(name, n);
        const UniqueFd fd(openat(folder.fd.get(), file.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        // Any error but EEXIST, which O_EXCL gives for a taken name, ends the search.
        if (!fd) {
            if (errno != EEXIST)
                return std::nullopt;
            continue;
        }
        const auto made = identity_of(fd.get());
        const std::array parts{folder.path, file};
        ClaimedFile claim{posix_path::join(parts), made.value_or(FileIdentity{})};
        // lstat of the joined path must give the created file's device and inode; otherwise the
        // file is unlinked through the folder descriptor and no claim is given.
        if (made && claim.is_ours())
            return claim;
        unlinkat(folder.fd.get(), file.c_str(), 0);
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace veneer
