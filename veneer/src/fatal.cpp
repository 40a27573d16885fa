/*
 * Ends the process on an unrecoverable error after writing one report to stderr that names the
 * thread, the source location and the message, with an optional cause. Both fatal overloads share
 * report_and_abort, which flushes stderr before it aborts.
 */
#include "veneer/fatal.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace veneer {

std::string_view current_thread_name(char (&buffer)[32]) {
    // On Linux the main thread's kernel thread id equals the process id, so it is reported as
    // "main" whatever name has been set on it.
    if (static_cast<pid_t>(syscall(SYS_gettid)) == getpid()) {
        return "main";
    }
    // A name that cannot be read, or that is empty, is reported as "<unnamed>".
    if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0 || buffer[0] == '\0') {
        return "<unnamed>";
    }
    return buffer;
}

namespace {

[[noreturn]] void report_and_abort(std::string_view message, std::string_view cause,
                                   const SourceLocation& where) {
    char name_buffer[32] = {};
    const std::string_view name = current_thread_name(name_buffer);
    std::string report;
    report.reserve(128 + message.size() + cause.size());
    report += "thread '";
    report += name;
    report += "' failed at ";
    report += where.file_name();
    report += ':';
    report += std::to_string(where.line());
    report += ':';
    report += std::to_string(where.column());
    report += ":\n";
    report += message;
    if (!cause.empty()) {
        report += ": ";
        report += cause;
    }
    report += '\n';
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::fflush(stderr);
    std::abort();
}

}  // namespace

void fatal(std::string_view message, SourceLocation where) {
    report_and_abort(message, {}, where);
}

void fatal(std::string_view message, std::string_view cause, SourceLocation where) {
    report_and_abort(message, cause, where);
}

}  // namespace veneer
