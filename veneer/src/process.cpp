#include "veneer/process.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace veneer {

Result<void> spawn_detached(const std::string& program, std::span<const std::string> arguments) {
    if (program.empty() || program.front() != '/') {
        return make_error("the program must be given by its absolute path");
    }
    if (access(program.c_str(), X_OK) != 0) {
        return make_error(program + ": " + std::strerror(errno));
    }
    // Everything the children need is prepared before fork: after it, in a process with other
    // threads, only async-signal-safe calls are allowed.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0)
        return make_error(std::string("/dev/null: ") + std::strerror(errno));

    const pid_t middle = fork();
    if (middle < 0) {
        const int error = errno;
        close(null_fd);
        return make_error(std::string("fork: ") + std::strerror(error));
    }
    if (middle == 0) {
        if (dup2(null_fd, STDIN_FILENO) < 0 || dup2(null_fd, STDOUT_FILENO) < 0 ||
            dup2(null_fd, STDERR_FILENO) < 0) {
            _exit(1);
        }
        const pid_t grandchild = fork();
        if (grandchild < 0)
            _exit(1);
        if (grandchild > 0)
            _exit(0);
        if (setsid() < 0)
            _exit(1);
        execve(argv[0], argv.data(), environ);
        _exit(127);
    }
    close(null_fd);
    // Only the middle process is reaped: it ends at once, leaving the program to init.
    int status = 0;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return make_error("could not start " + program);
    }
    return {};
}

}  // namespace veneer
