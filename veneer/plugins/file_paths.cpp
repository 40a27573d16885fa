/*
 * Builds the canonical form of a file path by resolving only its folder with realpath and
 * appending the last component unchanged. First it refuses NUL bytes, relative paths, and a last
 * component that is empty, "." or "..".
 */
#include "file_paths.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace veneer::plugins {

namespace {

struct FreeDeleter {
    void operator()(char* memory) const { std::free(memory); }
};

}  // namespace

Result<std::string> canonical_file_path(std::string_view path) {
    const std::string text(path);
    // A NUL would cut the string short at the C call, so the folder resolved could differ from the
    // text that was checked.
    if (text.find('\0') != std::string::npos)
        return make_error("invalid path: it contains a NUL character");
    if (!text.starts_with('/'))
        return make_error("the path must be absolute: " + text);
    const std::size_t slash = text.find_last_of('/');
    const std::string name = text.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return make_error("the path does not name a file: " + text);
    const std::string folder = slash == 0 ? "/" : text.substr(0, slash);

    const std::unique_ptr<char, FreeDeleter> real(::realpath(folder.c_str(), nullptr));
    if (!real)
        return make_error("cannot resolve the folder of " + text + ": " + std::strerror(errno));
    std::string canonical(real.get());
    // Avoids a doubled slash at the root; for example "/tmp/../a.txt" resolves its folder to "/"
    // and yields "/a.txt".
    if (canonical != "/")
        canonical += '/';
    return canonical + name;
}

}  // namespace veneer::plugins
