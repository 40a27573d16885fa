// The internal page scheme: veneer://localhost/<path> serves the asset "/<path>" of the
// context's table. HTML pages get a fresh style nonce and their Content-Security-Policy header.
#include <libsoup/soup.h>

#include <variant>

#include "core.hpp"
#include "veneer/csp.hpp"

namespace veneer {
namespace {

// Chooses the MIME type by the first extension in the table that ends the key, compared
// case-sensitively. So "/index.html" gives "text/html", while "/INDEX.HTML" and a key with no
// listed extension fall back to "application/octet-stream".
std::string_view content_type(std::string_view key) {
    struct Type {
        std::string_view extension, mime;
    };
    static constexpr Type types[] = {
        {".html", "text/html"},      {".htm", "text/html"},         {".js", "text/javascript"},
        {".mjs", "text/javascript"}, {".css", "text/css"},          {".json", "application/json"},
        {".svg", "image/svg+xml"},   {".png", "image/png"},         {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},     {".gif", "image/gif"},         {".webp", "image/webp"},
        {".ico", "image/x-icon"},    {".wasm", "application/wasm"}, {".woff2", "font/woff2"},
        {".woff", "font/woff"},      {".txt", "text/plain"},
    };
    for (const Type& type : types) {
        if (key.ends_with(type.extension))
            return type.mime;
    }
    return "application/octet-stream";
}

void finish_not_found(WebKitURISchemeRequest* request, const std::string& key) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no asset %s", key.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// Answers each request of the veneer scheme from the AppCore passed at registration. A null or
// empty path looks up "/", and a missing asset ends the request with a not-found error. Any other
// asset is copied into a string, so an HTML page can have its nonce rewritten without touching the
// table's bytes.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    const AppCore& app = *static_cast<const AppCore*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::string key = path && *path ? path : "/";
    const auto& assets = *app.context.asset_table;
    auto bytes = assets.lookup(key);
    if (!bytes) {
        finish_not_found(request, key);
        return;
    }
    const std::string_view mime = content_type(key);
    std::string body(bytes->begin(), bytes->end());

    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (mime == "text/html") {
        // The same fresh nonce goes into the page and into its policy header, so every load of a
        // page carries a different one. With no CSP configured, the header is left out.
        const std::string nonce = make_style_nonce();
        replace_style_nonce(body, nonce);
        const SecurityConfig& security = app.context.config.app.security;
        if (security.csp) {
            const std::string policy = csp_header(*security.csp, assets.hashes_for_page(key), nonce,
                                                  csp_modification(security));
            soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
        }
    }

    const gsize length = body.size();
    // g_bytes_new copies the body, so the stream stays valid after body goes out of scope. The
    // local reference is dropped once the stream holds its own.
    GBytes* content = g_bytes_new(body.data(), length);
    auto stream =
        gtk::GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(content));
    g_bytes_unref(content);
    auto response = gtk::GObjectPtr<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(length)));
    webkit_uri_scheme_response_set_content_type(response.get(), std::string(mime).c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

namespace gtk {

// Requests of the "veneer" scheme go to serve_asset with &app as its data and no destroy notify,
// so app must outlive the context.
void register_asset_scheme(AppCore& app, WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(context, "veneer", serve_asset, &app, nullptr);
}

}  // namespace gtk
}  // namespace veneer
