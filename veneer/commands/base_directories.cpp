/*
 * Maps each folder name a page may ask for to an absolute path on a GLib system. The `folders`
 * table pairs each name with a Place kind, and user folders also carry their GLib special-folder
 * id. resolve_base_directory looks the name up by linear search and switches on its Place.
 * Application folders join the bundle identifier under a GLib base folder. The rest come straight
 * from GLib, from the download helper, or from the executable's own link. base_directory_names
 * hands out the table's order as is, so the table must stay in byte order.
 */
#include "base_directories.hpp"

#include <glib.h>

#include <algorithm>
#include <array>

#include "../src/gtk/core.hpp"
#include "../src/gtk/gobject.hpp"

namespace veneer {

namespace {

using OwnedText = gtk::GString;

// Several names may share one Place: "data" and "localdata" both use Place::data.
enum class Place {
    app_cache,
    app_config,
    app_data,
    app_local_data,
    app_log,
    user_dir,  // one of GLib's special user folders
    download,  // where downloads are saved, never the home folder itself
    cache,
    config,
    data,
    exe,
    font,
    home,
    log,
    resource,
    runtime,
    temp,
};

struct Folder {
    std::string_view name;
    Place place;
    // Only user_dir entries set a real folder id; the others keep G_USER_N_DIRECTORIES, which
    // resolve_base_directory never reads for them.
    GUserDirectory user_dir = G_USER_N_DIRECTORIES;
};

// Logs belong to the XDG state folder; "localdata" has no folder of its own on this platform
// and is the data folder.
constexpr auto folders = std::to_array<Folder>({
    {"appcache", Place::app_cache},
    {"appconfig", Place::app_config},
    {"appdata", Place::app_data},
    {"applocaldata", Place::app_local_data},
    {"applog", Place::app_log},
    {"audio", Place::user_dir, G_USER_DIRECTORY_MUSIC},
    {"cache", Place::cache},
    {"config", Place::config},
    {"data", Place::data},
    {"desktop", Place::user_dir, G_USER_DIRECTORY_DESKTOP},
    {"document", Place::user_dir, G_USER_DIRECTORY_DOCUMENTS},
    {"download", Place::download},
    {"exe", Place::exe},
    {"font", Place::font},
    {"home", Place::home},
    {"localdata", Place::data},
    {"log", Place::log},
    {"picture", Place::user_dir, G_USER_DIRECTORY_PICTURES},
    {"public", Place::user_dir, G_USER_DIRECTORY_PUBLIC_SHARE},
    {"resource", Place::resource},
    {"runtime", Place::runtime},
    {"temp", Place::temp},
    {"template", Place::user_dir, G_USER_DIRECTORY_TEMPLATES},
    {"video", Place::user_dir, G_USER_DIRECTORY_VIDEOS},
});

// Built at compile time in table order, so the span returned by base_directory_names points at
// static storage.
constexpr auto folder_names = [] {
    std::array<std::string_view, folders.size()> names{};
    for (std::size_t i = 0; i < folders.size(); ++i)
        names[i] = folders[i].name;
    return names;
}();

std::string path_in(const char* base, std::string_view child) {
    // g_build_filename joins the parts with the separator, turning "/home/u/.cache" and "org.x"
    // into "/home/u/.cache/org.x". OwnedText releases the GLib string once it has been copied out.
    OwnedText path(g_build_filename(base, std::string(child).c_str(), nullptr));
    return path.get();
}

Result<std::string> executable_folder() {
    GError* error = nullptr;
    // On failure g_file_read_link returns null and may set the error, which is freed after its
    // message is copied.
    OwnedText target(g_file_read_link("/proc/self/exe", &error));
    if (!target) {
        std::string message = "the program's own path is unknown";
        if (error != nullptr) {
            message += std::string(": ") + error->message;
            g_error_free(error);
        }
        return make_error(std::move(message));
    }
    OwnedText folder(g_path_get_dirname(target.get()));
    return std::string(folder.get());
}

}  // namespace

std::span<const std::string_view> base_directory_names() {
    return folder_names;
}

Result<std::string> resolve_base_directory(std::string_view name,
                                           std::string_view bundle_identifier) {
    const auto folder = std::find_if(folders.begin(), folders.end(),
                                     [name](const Folder& f) { return f.name == name; });
    // The error lists all 24 names, comma-separated, in table order.
    if (folder == folders.end()) {
        std::string known;
        // The empty check keeps a comma from leading the list.
        for (const std::string_view word : folder_names)
            known += (known.empty() ? "" : ", ") + std::string(word);
        return make_error("unknown directory \"" + std::string(name) + "\" (one of " + known + ")");
    }
    switch (folder->place) {
        case Place::app_cache:
            return path_in(g_get_user_cache_dir(), bundle_identifier);
        case Place::app_config:
            return path_in(g_get_user_config_dir(), bundle_identifier);
        case Place::app_data:
        // "applocaldata" shares the application data folder, since this platform has no separate
        // local data folder.
        case Place::app_local_data:
            return path_in(g_get_user_data_dir(), bundle_identifier);
        case Place::app_log:
            return path_in(g_get_user_state_dir(), bundle_identifier);
        case Place::user_dir:
            // GLib returns null for a special folder the desktop has not configured.
            if (const char* path = g_get_user_special_dir(folder->user_dir))
                return std::string(path);
            return make_error("the " + std::string(name) +
                              " directory is not set up on this system");
        case Place::download: {
            auto used = gtk::open_download_folder();
            // The download helper's own error is passed back unchanged.
            if (!used)
                return used.error();
            return std::move(used->path);
        }
        case Place::cache:
            return std::string(g_get_user_cache_dir());
        case Place::config:
            return std::string(g_get_user_config_dir());
        case Place::data:
            return std::string(g_get_user_data_dir());
        case Place::exe:
            // Where the XDG base directory rules put a user's own programs.
            return path_in(g_get_home_dir(), ".local/bin");
        case Place::font:
            return path_in(g_get_user_data_dir(), "fonts");
        case Place::home:
            return std::string(g_get_home_dir());
        case Place::log:
            return std::string(g_get_user_state_dir());
        case Place::resource:
            // An installed program keeps its resources beside its executable.
            return executable_folder();
        case Place::runtime:
            return std::string(g_get_user_runtime_dir());
        case Place::temp:
            return std::string(g_get_tmp_dir());
    }
    // Reached only if place holds a value outside the enumerators, since every enumerator returns
    // in the switch above.
    return make_error("unknown directory \"" + std::string(name) + "\"");
}

}  // namespace veneer
