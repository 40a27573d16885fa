#include "veneer/process.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "unique_fd.hpp"

extern char** environ;

namespace veneer {

namespace {

// What a child tells the launcher through the report pipe when it cannot go on. Nothing arrives
// when the program has started: exec closes the pipe's write end.
struct StartFailure {
    int step;
    int error;
};

enum Step : int { step_streams, step_fork, step_setsid, step_exec };

const char* step_name(int step) {
    switch (step) {
        case step_streams:
            return "connecting its streams to /dev/null";
        case step_fork:
            return "fork";
        case step_setsid:
            return "setsid";
        default:
            return "exec";
    }
}

// A descriptor numbered 0 to 2 (the launcher's own streams were closed) would be overwritten or
// kept open by the dup2 calls onto the child's streams; a copy above them is safe.
bool move_above_streams(UniqueFd& fd) {
    if (fd.get() > STDERR_FILENO)
        return true;
    UniqueFd copy(fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    if (!copy)
        return false;
    fd = std::move(copy);
    return true;
}

// Async-signal-safe: the only thing a child may do besides exec and _exit.
[[noreturn]] void report_and_exit(int report_fd, int step) {
    const StartFailure failure{step, errno};
    ssize_t written = 0;
    do {
        written = write(report_fd, &failure, sizeof failure);
    } while (written < 0 && errno == EINTR);
    _exit(1);
}

// The middle process: streams on /dev/null, then the grandchild, which gets a session of its own
// and runs the program; the middle process ends at once so the grandchild belongs to init.
[[noreturn]] void start_grandchild(char* const argv[], int null_fd, int report_fd) {
    if (dup2(null_fd, STDIN_FILENO) < 0 || dup2(null_fd, STDOUT_FILENO) < 0 ||
        dup2(null_fd, STDERR_FILENO) < 0) {
        report_and_exit(report_fd, step_streams);
    }
    const pid_t grandchild = fork();
    if (grandchild < 0)
        report_and_exit(report_fd, step_fork);
    if (grandchild > 0)
        _exit(0);
    if (setsid() < 0)
        report_and_exit(report_fd, step_setsid);
    execve(argv[0], argv, environ);
    report_and_exit(report_fd, step_exec);
}

// Everything the children report, until both have let go of the pipe.
Result<void> read_report(int report_fd, const std::string& program) {
    StartFailure failure{};
    std::size_t received = 0;
    while (received < sizeof failure) {
        const ssize_t n = read(report_fd, reinterpret_cast<char*>(&failure) + received,
                               sizeof failure - received);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        received += static_cast<std::size_t>(n);
    }
    if (received == 0)
        return {};
    if (received < sizeof failure)
        return make_error("could not start " + program);
    return make_error("could not start " + program + ": " + step_name(failure.step) + ": " +
                      std::strerror(failure.error));
}

}  // namespace

Result<void> spawn_detached(const std::string& program, std::span<const std::string> arguments) {
    if (program.empty() || program.front() != '/') {
        return make_error("the program must be given by its absolute path");
    }
    if (program.find('\0') != std::string::npos)
        return make_error("the program's path contains a NUL character");
    for (const std::string& argument : arguments) {
        // The program would see the argument cut short at the NUL.
        if (argument.find('\0') != std::string::npos)
            return make_error("an argument for " + program + " contains a NUL character");
    }
    // Everything the children need is prepared before fork: after it, in a process with other
    // threads, only async-signal-safe calls are allowed.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    UniqueFd null_fd(open("/dev/null", O_RDWR | O_CLOEXEC));
    if (null_fd.get() < 0 || !move_above_streams(null_fd))
        return make_error(std::string("/dev/null: ") + std::strerror(errno));
    // Close-on-exec, so that a started program, and any process another thread starts meanwhile,
    // lets go of the write end.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return make_error(std::string("pipe: ") + std::strerror(errno));
    const UniqueFd report_read(report[0]);
    UniqueFd report_write(report[1]);
    if (!move_above_streams(report_write))
        return make_error(std::string("pipe: ") + std::strerror(errno));

    const pid_t middle = fork();
    if (middle < 0)
        return make_error(std::string("fork: ") + std::strerror(errno));
    if (middle == 0)
        start_grandchild(argv.data(), null_fd.get(), report_write.get());
    report_write = UniqueFd();
    // Only the middle process is reaped: it ends at once, leaving the program to init.
    int status = 0;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    auto reported = read_report(report_read.get(), program);
    if (!reported)
        return reported;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return make_error("could not start " + program);
    return {};
}

}  // namespace veneer
