// The dialog plugin: save shows the system's save dialog, modal for the calling window, and
// answers the chosen path (null when cancelled) once the user has decided; the main loop keeps
// running meanwhile. A chosen path becomes one that the fs plugin may write. The page script
// routes alert and confirm here too; the grants refuse those calls before any command runs.
#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "../commands/args.hpp"
#include "gtk/core.hpp"
#include "veneer/plugins.hpp"

namespace veneer::scripts {
extern const std::string_view dialog_script;
}

namespace veneer::plugins {

namespace {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

struct SaveOptions {
    std::optional<std::string> title;
    std::optional<std::string> default_path;
    std::vector<FileFilter> filters;
};

// Parses one entry of 'filters'. The reader records any failure, and the result is checked once at
// the end.
Result<FileFilter> file_filter(const nlohmann::json& value) {
    if (!value.is_object())
        return make_error("argument 'filters' must hold objects {name, extensions}");
    ArgReader reader(value);
    FileFilter filter{reader.required<std::string>("name"),
                      reader.required<std::vector<std::string>>("extensions")};
    for (const std::string& extension : filter.extensions) {
        // An empty extension would turn into the pattern "*.", so it is refused.
        if (extension.empty())
            reader.fail("filter extensions must not be empty");
    }
    if (!reader.ok())
        return make_error("filter: " + reader.error());
    return filter;
}

Result<SaveOptions> save_options(const nlohmann::json& args) {
    ArgReader reader(args);
    SaveOptions options{
        reader.optional<std::string>("title"), reader.optional<std::string>("defaultPath"), {}};
    const nlohmann::json filters = reader.any("filters");
    if (!reader.ok())
        return make_error(reader.error());
    // A null 'filters' means the dialog gets no filters.
    if (filters.is_null())
        return options;
    if (!filters.is_array())
        return make_error("argument 'filters' must be an array");
    for (const nlohmann::json& value : filters) {
        auto filter = file_filter(value);
        // The first bad filter rejects the whole call.
        if (!filter)
            return filter.error();
        options.filters.push_back(std::move(filter).value());
    }
    return options;
}

// An absolute path that names an existing folder opens the dialog there. Otherwise the base name
// is suggested as the file name, and for an absolute path its folder is used if that folder
// exists. For example, "/home/u/notes.txt" opens /home/u with "notes.txt" filled in, while
// "notes.txt" only fills in the name.
void apply_default_path(GtkFileChooser* chooser, const std::string& path) {
    if (path.starts_with('/') && g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return;
    }
    const gtk::GString name(g_path_get_basename(path.c_str()));
    if (path.starts_with('/')) {
        const gtk::GString folder(g_path_get_dirname(path.c_str()));
        if (g_file_test(folder.get(), G_FILE_TEST_IS_DIR))
            gtk_file_chooser_set_current_folder(chooser, folder.get());
    }
    gtk_file_chooser_set_current_name(chooser, name.get());
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    for (const FileFilter& wanted : filters) {
        // Sinking the floating reference gives the owning pointer a full reference, dropped at the
        // end of each iteration, while the chooser keeps its own.
        auto filter = gtk::GObjectPtr<GtkFileFilter>::adopt(
            GTK_FILE_FILTER(g_object_ref_sink(gtk_file_filter_new())));
        gtk_file_filter_set_name(filter.get(), wanted.name.c_str());
        for (const std::string& extension : wanted.extensions) {
            // "*" matches every file; any other extension becomes a glob, for example "txt" gives
            // "*.txt".
            const std::string pattern = extension == "*" ? "*" : "*." + extension;
            gtk_file_filter_add_pattern(filter.get(), pattern.c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter.get());
    }
}

// Lives from the dialog's showing to its answer.
struct PendingSave {
    // Keeps the dialog alive until its response arrives.
    gtk::GObjectPtr<GtkFileChooserNative> dialog;
    // Answered exactly once, from on_save_response.
    Invocation call;
    std::shared_ptr<ChosenFiles> chosen;
};

// Runs on the main loop when the user answers. It takes back the PendingSave that save released,
// so the dialog and the invocation are freed when it returns.
void on_save_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Disconnecting first keeps the handler from running again with the pointer that is freed just
    // below.
    g_signal_handlers_disconnect_by_data(dialog, data);
    const std::unique_ptr<PendingSave> pending(static_cast<PendingSave*>(data));
    // Cancelling, closing the dialog or any other response resolves with null instead of
    // rejecting.
    if (response != GTK_RESPONSE_ACCEPT) {
        pending->call.resolve(nullptr);
        return;
    }
    const gtk::GString path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    // The filename is null when the choice has no local path, such as a remote location.
    if (!path) {
        pending->call.reject("the chosen file is not a file of this computer");
        return;
    }
    // Recorded before resolving, so once the page has its answer it can already write that path
    // through fs.
    pending->chosen->add(path.get());
    pending->call.resolve(std::string(path.get()));
}

void save(const std::shared_ptr<ChosenFiles>& chosen, Invocation call) {
    auto options = save_options(call.args());
    if (!options)
        return call.reject(options.error().message);
    const auto window = call.app().core().find_window(call.caller().window_label);
    // Without a matching window the dialog has no parent window.
    GtkWindow* parent = window ? window->window.get() : nullptr;

    // Null button labels let GTK use its default texts.
    auto dialog = gtk::GObjectPtr<GtkFileChooserNative>::adopt(
        gtk_file_chooser_native_new(options->title ? options->title->c_str() : nullptr, parent,
                                    GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog.get()), TRUE);
    // The dialog itself asks before an existing file is chosen to be overwritten.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (options->default_path)
        apply_default_path(chooser, *options->default_path);
    add_filters(chooser, options->filters);

    // Taken before the dialog moves into PendingSave, which keeps it alive from then on.
    GtkNativeDialog* shown = GTK_NATIVE_DIALOG(dialog.get());
    auto pending =
        std::make_unique<PendingSave>(PendingSave{std::move(dialog), std::move(call), chosen});
    // The released PendingSave belongs to the connection until on_save_response takes it back;
    // save returns without answering the call.
    g_signal_connect(shown, "response", G_CALLBACK(on_save_response), pending.release());
    gtk_native_dialog_show(shown);
}

}  // namespace

// Accepted paths are added to `chosen`, which the fs plugin checks when it is given the same
// instance.
Plugin dialog(std::shared_ptr<ChosenFiles> chosen) {
    Plugin plugin;
    plugin.name = "dialog";
    plugin.page_script = std::string(scripts::dialog_script);
    plugin.commands.emplace(
        "save", [chosen = std::move(chosen)](Invocation call) { save(chosen, std::move(call)); });
    return plugin;
}

}  // namespace veneer::plugins
