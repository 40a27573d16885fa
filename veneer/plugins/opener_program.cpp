/*
 * Resolves the program the opener runs. With no "with" value it returns system_opener. Otherwise
 * it checks the given path step by step and returns it unchanged, or returns an error that names
 * the program and the first check that failed.
 */
#include "opener_program.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "veneer/plugins.hpp"

namespace veneer::plugins {

Result<std::string> opener_program(const std::optional<std::string>& with) {
    if (!with)
        return std::string(system_opener);
    const std::string& program = *with;
    const auto refuse = [&program](std::string_view why) {
        return make_error("cannot open with \"" + program + "\": " + std::string(why));
    };
    // The NUL check must come first: c_str() would cut the path at the NUL, so stat and access
    // would test a shorter path than the one returned.
    if (program.find('\0') != std::string::npos)
        return refuse("the path contains a NUL character");
    if (!program.starts_with('/'))
        return refuse("the program must be given by its absolute path");
    struct stat status {};
    if (::stat(program.c_str(), &status) != 0)
        return refuse(std::strerror(errno));
    if (!S_ISREG(status.st_mode))
        return refuse("not a regular file");
    if (::access(program.c_str(), X_OK) != 0)
        return refuse("not executable");
    return program;
}

}  // namespace veneer::plugins
