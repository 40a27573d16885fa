// The "path" command family: the platform's well-known folders by name, and path arithmetic on
// POSIX path texts. Nothing here touches the file system.
#include "../src/gtk/gobject.hpp"
#include "../src/posix_path.hpp"
#include "args.hpp"
#include "base_directories.hpp"
#include "builtin.hpp"
#include "veneer/app.hpp"

namespace veneer {

namespace {

// A command of one string argument "path".
template <class Compute>
CommandHandler on_path(Compute compute) {
    return [compute](Invocation call) {
        ArgReader args(call.args());
        const std::string path = args.required<std::string>("path");
        if (!args.ok()) {
            call.reject(args.error());
            return;
        }
        call.resolve(compute(path));
    };
}

// A command of one argument "paths", an array of strings.
template <class Compute>
CommandHandler on_paths(Compute compute) {
    return [compute](Invocation call) {
        ArgReader args(call.args());
        const auto paths = args.required<std::vector<std::string>>("paths");
        if (!args.ok()) {
            call.reject(args.error());
            return;
        }
        call.resolve(compute(paths));
    };
}

void resolve_directory(Invocation call) {
    ArgReader args(call.args());
    const std::string directory = args.required<std::string>("directory");
    if (!args.ok()) {
        call.reject(args.error());
        return;
    }
    auto path = resolve_base_directory(directory, call.app().context().config.bundle_identifier);
    if (!path) {
        call.reject(path.error().message);
        return;
    }
    call.resolve(std::move(path.value()));
}

std::string current_directory() {
    gtk::GString cwd(g_get_current_dir());
    return cwd.get();
}

void basename(Invocation call) {
    ArgReader args(call.args());
    const std::string path = args.required<std::string>("path");
    const std::string suffix = args.optional<std::string>("ext").value_or("");
    if (!args.ok()) {
        call.reject(args.error());
        return;
    }
    call.resolve(posix_path::basename(path, suffix));
}

}  // namespace

CommandTable path_commands() {
    CommandTable table;
    table["resolve_directory"] = resolve_directory;
    table["resolve"] = on_paths([](const std::vector<std::string>& paths) {
        return posix_path::resolve(paths, current_directory());
    });
    table["join"] =
        on_paths([](const std::vector<std::string>& paths) { return posix_path::join(paths); });
    table["normalize"] = on_path([](const std::string& p) { return posix_path::normalize(p); });
    table["dirname"] = on_path([](const std::string& p) { return posix_path::dirname(p); });
    table["extname"] = on_path([](const std::string& p) { return posix_path::extname(p); });
    table["basename"] = basename;
    table["is_absolute"] = on_path([](const std::string& p) { return posix_path::is_absolute(p); });
    return table;
}

}  // namespace veneer
