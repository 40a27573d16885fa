// The shell's web-process extension. In the top frame of every page, before any script of the
// page runs, it runs the shell's page scripts (the bridge object, the download notes) with two
// native functions that no other script can reach:
//
//   send(text, settle)  hands a call's JSON text to the window with this run's invoke key beside
//                       it; settle(answer) receives the window's answer as JSON text. A text that
//                       is not a string, or is too large, is refused here: the refusal is the
//                       returned answer, and nothing leaves the page's process.
//   note(address)       tells the window that a download link to a blob: or data: address was
//                       clicked, by the address's length and SHA-256 digest (never its text).
//
// The invoke key lives in this process's memory only: no script of any world ever holds it, and
// no frame other than the top one gets either function. The window judges every message by the
// key all the same.
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "digest.hpp"
#include "wire.hpp"

namespace {

struct Extension {
    std::string key;
    std::size_t most = 0;              // bytes of a call's text
    std::vector<std::string> scripts;  // each a function of (send, note)
    std::uint64_t documents = 0;       // top-frame documents so far
};

// What a page's functions know of their page: a weak reference, since the functions may outlive
// it in a context that is being torn down.
struct PageLink {
    const Extension* extension;
    std::uint64_t document;  // which of the top frame's documents the functions belong to
    GWeakRef page;

    PageLink(const Extension* e, std::uint64_t d, WebKitWebPage* p) : extension(e), document(d) {
        g_weak_ref_init(&page, p);
    }
    PageLink(const PageLink&) = delete;
    ~PageLink() { g_weak_ref_clear(&page); }

    WebKitWebPage* take_page() { return static_cast<WebKitWebPage*>(g_weak_ref_get(&page)); }
};

void free_link(gpointer link) {
    std::unique_ptr<PageLink>(static_cast<PageLink*>(link));
}

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using Owned = std::unique_ptr<T, ObjectUnref>;

constexpr const char* not_text_answer =
    R"({"ok":false,"error":"invalid bridge message: not a string"})";
constexpr const char* page_gone_answer = R"({"ok":false,"error":"the page is gone"})";
constexpr const char* no_answer = R"({"ok":false,"error":"the window gave no answer"})";

JSCValue* answer_now(JSCContext* context, const char* answer) {
    return jsc_value_new_string(context, answer);
}

// The answer's text, or a refusal of our own when the window could not answer.
void on_answer(GObject* page, GAsyncResult* result, gpointer data) {
    Owned<JSCValue> settle(static_cast<JSCValue*>(data));
    Owned<WebKitUserMessage> reply(
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, nullptr));
    const char* answer = no_answer;
    GVariant* parameters = reply ? webkit_user_message_get_parameters(reply.get()) : nullptr;
    if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING))
        answer = g_variant_get_string(parameters, nullptr);
    Owned<JSCValue> done(jsc_value_function_call(settle.get(), G_TYPE_STRING, answer, G_TYPE_NONE));
}

GVariant* call_of(const PageLink& link, GVariant* body) {
    GVariantBuilder members;
    g_variant_builder_init(&members, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&members, "{sv}", veneer::wire::key_member,
                          g_variant_new_string(link.extension->key.c_str()));
    g_variant_builder_add(&members, "{sv}", veneer::wire::body_member, body);
    g_variant_builder_add(&members, "{sv}", veneer::wire::document_member,
                          g_variant_new_uint64(link.document));
    return g_variant_builder_end(&members);
}

// The text as UTF-8 bytes, without a copy beyond the engine's own conversion.
GVariant* bytes_of(JSCValue* text) {
    GBytes* bytes = jsc_value_to_string_as_bytes(text);
    GVariant* body = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE);
    g_bytes_unref(bytes);
    return body;
}

JSCValue* send_call(JSCValue* text, JSCValue* settle, gpointer data) {
    auto& link = *static_cast<PageLink*>(data);
    JSCContext* context = jsc_value_get_context(text);
    if (!jsc_value_is_string(text) || !jsc_value_is_function(settle))
        return answer_now(context, not_text_answer);
    Owned<WebKitWebPage> page(link.take_page());
    if (!page)
        return answer_now(context, page_gone_answer);
    GVariant* body = bytes_of(text);
    if (g_variant_get_size(body) > link.extension->most) {
        g_variant_unref(g_variant_ref_sink(body));
        return answer_now(context, veneer::wire::too_large_answer);
    }
    WebKitUserMessage* message =
        webkit_user_message_new(veneer::wire::call_message, call_of(link, body));
    webkit_web_page_send_message_to_view(page.get(), message, nullptr, on_answer,
                                         g_object_ref(settle));
    return jsc_value_new_undefined(context);
}

bool is_page_made(const char* address) {
    return g_ascii_strncasecmp(address, "blob:", 5) == 0 ||
           g_ascii_strncasecmp(address, "data:", 5) == 0;
}

JSCValue* send_note(JSCValue* address, gpointer data) {
    auto& link = *static_cast<PageLink*>(data);
    JSCContext* context = jsc_value_get_context(address);
    Owned<WebKitWebPage> page(link.take_page());
    if (!jsc_value_is_string(address) || !page)
        return jsc_value_new_undefined(context);
    std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(address), &g_free);
    if (!is_page_made(text.get()))
        return jsc_value_new_undefined(context);
    const std::string_view address_text(text.get());
    const veneer::Digest digest = veneer::digest_of(address_text);
    const std::size_t length = address_text.size();
    text.reset();

    GVariantBuilder members;
    g_variant_builder_init(&members, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&members, "{sv}", veneer::wire::key_member,
                          g_variant_new_string(link.extension->key.c_str()));
    g_variant_builder_add(&members, "{sv}", veneer::wire::length_member,
                          g_variant_new_uint64(length));
    g_variant_builder_add(
        &members, "{sv}", veneer::wire::digest_member,
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, digest.data(), digest.size(), 1));
    webkit_web_page_send_message_to_view(
        page.get(),
        webkit_user_message_new(veneer::wire::note_message, g_variant_builder_end(&members)),
        nullptr, nullptr, nullptr);
    return jsc_value_new_undefined(context);
}

void report_exception(JSCContext* context, const char* what) {
    if (JSCException* exception = jsc_context_get_exception(context)) {
        std::unique_ptr<char, decltype(&g_free)> report(jsc_exception_report(exception), &g_free);
        g_printerr("veneer: %s failed: %s\n", what, report.get());
        jsc_context_clear_exception(context);
    }
}

// A new document in a frame: the top frame's gets the shell's scripts, no other frame anything.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer data) {
    if (!webkit_frame_is_main_frame(frame))
        return;
    auto& extension = *static_cast<Extension*>(data);
    const std::uint64_t document = ++extension.documents;
    Owned<JSCContext> context(webkit_frame_get_js_context_for_script_world(frame, world));
    Owned<JSCValue> send(
        jsc_value_new_function(context.get(), nullptr, G_CALLBACK(send_call),
                               std::make_unique<PageLink>(&extension, document, page).release(),
                               free_link, JSC_TYPE_VALUE, 2, JSC_TYPE_VALUE, JSC_TYPE_VALUE));
    Owned<JSCValue> note(
        jsc_value_new_function(context.get(), nullptr, G_CALLBACK(send_note),
                               std::make_unique<PageLink>(&extension, document, page).release(),
                               free_link, JSC_TYPE_VALUE, 1, JSC_TYPE_VALUE));
    for (const std::string& source : extension.scripts) {
        Owned<JSCValue> script(jsc_context_evaluate(context.get(), source.c_str(),
                                                    static_cast<gssize>(source.size())));
        report_exception(context.get(), "a page script of the shell");
        if (!script || !jsc_value_is_function(script.get()))
            continue;
        Owned<JSCValue> done(jsc_value_function_call(script.get(), JSC_TYPE_VALUE, send.get(),
                                                     JSC_TYPE_VALUE, note.get(), G_TYPE_NONE));
        report_exception(context.get(), "a page script of the shell");
    }
}

}  // namespace

// The window hands over its invoke key, the bound on a call's size and the scripts, as
// (s t as); an extension started without them gives pages no bridge at all.
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension*, const GVariant* user_data) {
    auto* data = const_cast<GVariant*>(user_data);
    if (data == nullptr || !g_variant_is_of_type(data, G_VARIANT_TYPE(veneer::wire::setup_type))) {
        g_printerr("veneer: the web-process extension was started without its setup\n");
        return;
    }
    // Lives as long as the web process.
    auto* extension = std::make_unique<Extension>().release();
    const char* key = nullptr;
    guint64 most = 0;
    GVariantIter* scripts = nullptr;
    g_variant_get(data, "(&stas)", &key, &most, &scripts);
    extension->key = key;
    extension->most = static_cast<std::size_t>(most);
    const char* script = nullptr;
    while (g_variant_iter_next(scripts, "&s", &script))
        extension->scripts.emplace_back(script);
    g_variant_iter_free(scripts);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), extension);
}
