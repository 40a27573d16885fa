// Downloads. What the web view takes as a download is saved, without the navigation policy and
// never through the system opener: a link with the download attribute (same-origin links the
// engine turns into downloads itself; blob: and data: links the page script notes to the shell,
// which would otherwise refuse them as navigations), a response marked as an attachment, or one
// of a type the view cannot show. Files go to the user's download folder under the suggested
// name made safe, never over an existing file, and a download that fails leaves no file.
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "../download_claim.hpp"
#include "../download_name.hpp"
#include "../posted_message.hpp"
#include "core.hpp"

namespace veneer {
namespace {

constexpr char claimed_key[] = "veneer-claimed-file";

bool is_page_made(std::string_view uri) {
    return uri.size() >= 5 && (g_ascii_strncasecmp(uri.data(), "blob:", 5) == 0 ||
                               g_ascii_strncasecmp(uri.data(), "data:", 5) == 0);
}

void forget_claim(gpointer claim) {
    std::unique_ptr<ClaimedFile>(static_cast<ClaimedFile*>(claim));
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    const auto folder = gtk::open_download_folder();
    if (!folder) {
        g_printerr("veneer: the download of %s is not saved: %s\n", uri,
                   folder.error().message.c_str());
        webkit_download_cancel(download);
        return TRUE;
    }
    auto claim = claim_download_file(*folder, safe_download_name(suggested ? suggested : ""));
    if (!claim) {
        g_printerr("veneer: no place to save the download of %s in %s\n", uri,
                   folder->path.c_str());
        webkit_download_cancel(download);
        return TRUE;
    }
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, claim->path.c_str());
    g_object_set_data_full(G_OBJECT(download), claimed_key,
                           std::make_unique<ClaimedFile>(std::move(*claim)).release(),
                           forget_claim);
    return TRUE;
}

// The engine removes what it wrote of a failed download; what is left of the claim goes too.
void on_download_failed(WebKitDownload* download, GError* error, gpointer) {
    const auto* claim =
        static_cast<const ClaimedFile*>(g_object_get_data(G_OBJECT(download), claimed_key));
    if (claim == nullptr)
        return;
    g_printerr("veneer: the download into %s failed: %s\n", claim->path.c_str(),
               error ? error->message : "unknown error");
    if (claim->is_ours())
        unlink(claim->path.c_str());
    g_object_set_data(G_OBJECT(download), claimed_key, nullptr);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
}

bool is_attachment(WebKitURIResponse* response) {
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    char* disposition = nullptr;
    if (headers == nullptr ||
        !soup_message_headers_get_content_disposition(headers, &disposition, nullptr))
        return false;
    const bool attachment = g_ascii_strcasecmp(disposition, "attachment") == 0;
    g_free(disposition);
    return attachment;
}

}  // namespace

namespace gtk {

Result<DownloadFolder> open_download_folder() {
    const char* named = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    std::optional<std::string_view> desktop_folder;
    if (named != nullptr)
        desktop_folder = named;
    return veneer::open_download_folder(desktop_folder, g_get_home_dir());
}

void install_download_saving(WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

void take_download_note(WindowCore& window, GVariant* parameters) {
    const auto note = read_posted_note(parameters, window.app->invoke_key);
    if (note)
        window.download_notes.add(*note, DownloadNotes::Clock::now());
}

bool take_download_mark(WindowCore& window, std::string_view uri) {
    return is_page_made(uri) && window.download_notes.take(uri, DownloadNotes::Clock::now());
}

bool decide_response(WebKitResponsePolicyDecision* decision) {
    if (!webkit_response_policy_decision_is_main_frame_main_resource(decision))
        return false;  // the engine's own rule for the resources of a page
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    if (is_attachment(response) ||
        !webkit_response_policy_decision_is_mime_type_supported(decision))
        webkit_policy_decision_download(WEBKIT_POLICY_DECISION(decision));
    else
        webkit_policy_decision_use(WEBKIT_POLICY_DECISION(decision));
    return true;
}

}  // namespace gtk
}  // namespace veneer
