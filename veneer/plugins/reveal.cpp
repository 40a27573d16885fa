/*
 * Reveals files in a file manager. reveal_items packs the paths and both callbacks into a heap
 * Reveal. Ownership of that Reveal travels as a raw pointer through the GIO callbacks, and each
 * callback takes it back into a unique_ptr. With no bus given, the session bus is fetched first;
 * then show_items sends one ShowItems call. If fetching the bus or the call fails,
 * open_containing_folders opens each distinct parent folder instead. Every route ends in one call
 * of done. items_to_reveal and containing_folder are synchronous helpers for checking arguments
 * and deriving folders.
 */
#include "reveal.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "../commands/args.hpp"
#include "gtk/gobject.hpp"

namespace veneer::plugins {

namespace {

constexpr const char* file_manager_name = "org.freedesktop.FileManager1";
constexpr const char* file_manager_path = "/org/freedesktop/FileManager1";

struct Reveal {
    std::vector<std::string> paths;
    OpenFolder open_folder;
    RevealDone done;
};

// Removes duplicate parents with a linear search and keeps the order in which they were first
// seen, so /a/x and /a/y open /a once. The loop stops at the first folder that fails to open and
// reports that error; folders opened before it stay open.
void open_containing_folders(std::unique_ptr<Reveal> reveal) {
    std::vector<std::string> folders;
    for (const std::string& path : reveal->paths) {
        std::string folder = containing_folder(path);
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(std::move(folder));
    }
    for (const std::string& folder : folders) {
        if (auto opened = reveal->open_folder(folder); !opened) {
            reveal->done(opened);
            return;
        }
    }
    reveal->done({});
}

void on_items_shown(GObject* source, GAsyncResult* result, gpointer data) {
    // Adopts the pointer released in show_items, so the Reveal is freed when this callback
    // returns, whatever the outcome.
    std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // Any failure of the call, including the timeout or no service owning the name, falls back to
    // opening folders; the error text is discarded.
    if (reply == nullptr) {
        g_error_free(error);
        open_containing_folders(std::move(reveal));
        return;
    }
    g_variant_unref(reply);
    reveal->done({});
}

void show_items(GDBusConnection* bus, std::unique_ptr<Reveal> reveal) {
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const std::string& path : reveal->paths) {
        // A path that g_filename_to_uri cannot convert is left out of the list rather than failing
        // the reveal, so the array may hold fewer URIs than there are paths.
        const gtk::GString uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
        if (uri)
            g_variant_builder_add(&uris, "s", uri.get());
    }
    // The second ShowItems argument is an empty startup id. The Reveal is released into the
    // callback's user data, and on_items_shown adopts it back.
    g_dbus_connection_call(bus, file_manager_name, file_manager_path, file_manager_name,
                           "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, file_manager_timeout_ms, nullptr, on_items_shown,
                           reveal.release());
}

void on_session_bus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
    GError* error = nullptr;
    // A failure to reach the session bus takes the same fallback as a failed ShowItems call.
    const auto bus = gtk::GObjectPtr<GDBusConnection>::adopt(g_bus_get_finish(result, &error));
    if (!bus) {
        g_error_free(error);
        open_containing_folders(std::move(reveal));
        return;
    }
    show_items(bus.get(), std::move(reveal));
}

// Uses lstat, so a symbolic link counts as existing even when its target is missing. Only ENOENT
// gets the "does not exist" wording; other errno values are reported with their strerror text.
Result<void> require_existing_item(const std::string& path) {
    if (path.find('\0') != std::string::npos)
        return make_error("invalid path: it contains a NUL character");
    if (!path.starts_with('/'))
        return make_error("the path must be absolute: " + path);
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return make_error(errno == ENOENT ? "path does not exist: " + path
                                          : "cannot reach " + path + ": " + std::strerror(errno));
    }
    return {};
}

}  // namespace

Result<std::vector<std::string>> items_to_reveal(const nlohmann::json& args) {
    ArgReader reader(args);
    std::vector<std::string> paths;
    // "paths" takes precedence: "path" is read only when "paths" is absent and the reader has no
    // error yet. An empty "paths" array is refused through the reader's error.
    if (auto many = reader.optional<std::vector<std::string>>("paths")) {
        if (many->empty())
            reader.fail("argument 'paths' must not be empty");
        paths = std::move(*many);
    } else if (reader.ok()) {
        paths.push_back(reader.required<std::string>("path"));
    }
    if (!reader.ok())
        return make_error(reader.error());
    // The first missing path decides the error, and nothing is revealed if any path fails the
    // check.
    for (const std::string& path : paths) {
        if (auto exists = require_existing_item(path); !exists)
            return exists.error();
    }
    return paths;
}

// Trailing slashes are dropped first, so "/a/b/" gives "/a". A path with no slash, or with only a
// leading one, gives "/": "/a", "a", "/" and "//" all give "/".
std::string containing_folder(std::string_view path) {
    while (path.size() > 1 && path.ends_with('/'))
        path.remove_suffix(1);
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string_view::npos || slash == 0)
        return "/";
    return std::string(path.substr(0, slash));
}

void reveal_items(std::vector<std::string> paths, GDBusConnection* bus, OpenFolder open_folder,
                  RevealDone done) {
    auto reveal =
        std::make_unique<Reveal>(Reveal{std::move(paths), std::move(open_folder), std::move(done)});
    // A caller-supplied bus is used as it is and not taken over. Null means the session bus is
    // fetched asynchronously, with the Reveal passed along as user data.
    if (bus != nullptr) {
        show_items(bus, std::move(reveal));
    } else {
        g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, reveal.release());
    }
}

}  // namespace veneer::plugins
