// The fs plugin's file work, on canonical paths (file_paths.hpp): replacing a file's contents
// so that a failure never leaves it half written, appending, and opening with the options a
// page asks for. The final path component is never followed when it is a symbolic link, and
// only regular files are opened. Blocking: callers run it off the main thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "unique_fd.hpp"
#include "veneer/result.hpp"

namespace veneer::plugins {

struct WriteFileOptions {
    bool append = false;      // add to the end of the file instead of replacing it
    bool create = true;       // a missing file is created
    bool create_new = false;  // the file must not exist yet
};

// Replaces (or, with append, extends) the file at `path`. A replacement goes to a new file in
// the same folder that takes the old one's place only once it is complete; it keeps the old
// file's permissions, or gets 0644.
Result<void> write_file(const std::string& path, std::span<const std::uint8_t> bytes,
                        WriteFileOptions options);

struct OpenOptions {
    bool read = false;
    bool write = false;
    bool append = false;
    bool truncate = false;
    bool create = false;
    bool create_new = false;
};

// Opens the file at `path`. Combinations that make no sense (no access at all, truncating
// without writing, creating without writing) are refused before anything is touched.
Result<UniqueFd> open_file(const std::string& path, const OpenOptions& options);

// Writes all of `bytes`; the count written, or the error with what was written before it.
Result<std::size_t> write_all(int fd, std::span<const std::uint8_t> bytes);

}  // namespace veneer::plugins
