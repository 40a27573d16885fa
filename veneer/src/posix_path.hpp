// Path arithmetic on POSIX path texts, without touching the file system. "/" is the only
// separator; a leading "/" makes a path absolute.
//
// dirname and basename follow the POSIX utilities of those names (trailing slashes are ignored,
// "" has the directory "." and the name ""); normalize, join, resolve and extname follow the
// usual rules of script path libraries: normalize collapses repeated slashes, "." and ".."
// (never above the root; kept at the start of a relative path) and keeps one trailing slash.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace veneer::posix_path {

bool is_absolute(std::string_view path);

// "" is ".".
std::string normalize(std::string_view path);

// The non-empty parts joined with "/" and normalised; nothing to join is ".".
std::string join(std::span<const std::string> parts);

// Like changing directory to each part in turn, starting from `cwd` (absolute): the result is
// absolute and normalised, without a trailing slash unless it is the root.
std::string resolve(std::span<const std::string> parts, std::string_view cwd);

std::string dirname(std::string_view path);

// The last component; `suffix` is removed from its end when it is a proper suffix of it.
std::string basename(std::string_view path, std::string_view suffix = {});

// The last component's text from its last "." ("a.tar.gz" -> ".gz"); "" when it has no dot
// after its first character (".bashrc", "..", "Makefile").
std::string extname(std::string_view path);

}  // namespace veneer::posix_path
