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
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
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
    // Documents are named by this process's random prefix and a count, so that no two documents
    // of a run share a name, whichever process made them.
    std::string prefix;
    std::uint64_t documents = 0;  // top-frame documents so far
};

// The page's current top-frame document, kept on the page.
constexpr char current_document_key[] = "veneer-document";

std::uint64_t current_document(WebKitWebPage* page) {
    const auto* document =
        static_cast<const std::uint64_t*>(g_object_get_data(G_OBJECT(page), current_document_key));
    return document != nullptr ? *document : 0;
}

void set_current_document(WebKitWebPage* page, std::uint64_t document) {
    g_object_set_data_full(G_OBJECT(page), current_document_key,
                           std::make_unique<std::uint64_t>(document).release(),
                           [](gpointer number) {
                               std::unique_ptr<std::uint64_t>(static_cast<std::uint64_t*>(number));
                           });
}

// What a page's functions know of their page and its top frame: weak references, since the
// functions may outlive them in a context that is being torn down.
struct PageLink {
    const Extension* extension;
    std::uint64_t document;  // which of the top frame's documents the functions belong to
    GWeakRef page;
    GWeakRef frame;

    PageLink(const Extension* e, std::uint64_t d, WebKitWebPage* p, WebKitFrame* f)
        : extension(e), document(d) {
        g_weak_ref_init(&page, p);
        g_weak_ref_init(&frame, f);
    }
    PageLink(const PageLink&) = delete;
    ~PageLink() {
        g_weak_ref_clear(&page);
        g_weak_ref_clear(&frame);
    }

    WebKitWebPage* take_page() { return static_cast<WebKitWebPage*>(g_weak_ref_get(&page)); }
    WebKitFrame* take_frame() { return static_cast<WebKitFrame*>(g_weak_ref_get(&frame)); }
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
constexpr const char* page_changed_answer = R"({"ok":false,"error":"the page has changed"})";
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

// {key, document, address} and the text: `text` itself, or a descriptor of the message's.
GVariant* call_of(PageLink& link, const char* text_member, GVariant* text) {
    const std::string document = link.extension->prefix + "-" + std::to_string(link.document);
    Owned<WebKitFrame> frame(link.take_frame());
    const char* address = frame ? webkit_frame_get_uri(frame.get()) : nullptr;
    GVariantBuilder members;
    g_variant_builder_init(&members, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&members, "{sv}", veneer::wire::key_member,
                          g_variant_new_string(link.extension->key.c_str()));
    g_variant_builder_add(&members, "{sv}", veneer::wire::document_member,
                          g_variant_new_string(document.c_str()));
    g_variant_builder_add(&members, "{sv}", veneer::wire::address_member,
                          g_variant_new_string(address != nullptr ? address : ""));
    g_variant_builder_add(&members, "{sv}", text_member, text);
    return g_variant_builder_end(&members);
}

// A large text goes to the window in a memory file that nobody can change once it is sealed, so
// that the window reads it on a thread of its own instead of receiving it on its main loop.
// The file's descriptor, or -1 with errno set.
int sealed_file_of(GBytes* text) {
    const int file = memfd_create("veneer-call", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (file < 0)
        return -1;
    gsize size = 0;
    const auto* at = static_cast<const char*>(g_bytes_get_data(text, &size));
    while (size > 0) {
        const ssize_t written = write(file, at, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            const int error = errno;
            close(file);
            errno = error;
            return -1;
        }
        at += written;
        size -= static_cast<gsize>(written);
    }
    if (fcntl(file, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
        const int error = errno;
        close(file);
        errno = error;
        return -1;
    }
    return file;
}

std::string unsent_answer(int error) {
    return std::string(R"({"ok":false,"error":"the call could not be handed to the window: )") +
           std::strerror(error) + "\"}";
}

JSCValue* send_call(JSCValue* text, JSCValue* settle, gpointer data) {
    auto& link = *static_cast<PageLink*>(data);
    JSCContext* context = jsc_value_get_context(text);
    if (!jsc_value_is_string(text) || !jsc_value_is_function(settle))
        return answer_now(context, not_text_answer);
    Owned<WebKitWebPage> page(link.take_page());
    if (!page)
        return answer_now(context, page_gone_answer);
    if (current_document(page.get()) != link.document)
        return answer_now(context, page_changed_answer);
    // The text as UTF-8 bytes, without a copy beyond the engine's own conversion.
    std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(jsc_value_to_string_as_bytes(text),
                                                            &g_bytes_unref);
    const gsize size = g_bytes_get_size(bytes.get());
    if (size > link.extension->most)
        return answer_now(context, veneer::wire::too_large_answer);
    WebKitUserMessage* message = nullptr;
    if (size <= veneer::wire::inline_text_size) {
        GVariant* body = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes.get(), TRUE);
        message = webkit_user_message_new(veneer::wire::call_message,
                                          call_of(link, veneer::wire::body_member, body));
    } else {
        const int file = sealed_file_of(bytes.get());
        if (file < 0)
            return answer_now(context, unsent_answer(errno).c_str());
        bytes.reset();
        Owned<GUnixFDList> files(G_UNIX_FD_LIST(g_unix_fd_list_new_from_array(&file, 1)));
        message = webkit_user_message_new_with_fd_list(
            veneer::wire::call_message,
            call_of(link, veneer::wire::file_member, g_variant_new_handle(0)), files.get());
    }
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
    set_current_document(page, document);
    Owned<JSCContext> context(webkit_frame_get_js_context_for_script_world(frame, world));
    Owned<JSCValue> send(jsc_value_new_function(
        context.get(), nullptr, G_CALLBACK(send_call),
        std::make_unique<PageLink>(&extension, document, page, frame).release(), free_link,
        JSC_TYPE_VALUE, 2, JSC_TYPE_VALUE, JSC_TYPE_VALUE));
    Owned<JSCValue> note(jsc_value_new_function(
        context.get(), nullptr, G_CALLBACK(send_note),
        std::make_unique<PageLink>(&extension, document, page, frame).release(), free_link,
        JSC_TYPE_VALUE, 1, JSC_TYPE_VALUE));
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

// Tells the window that this page has its bridge (see check_bridge_greeting on the window's side).
void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer data) {
    const auto& extension = *static_cast<const Extension*>(data);
    GVariantBuilder members;
    g_variant_builder_init(&members, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&members, "{sv}", veneer::wire::key_member,
                          g_variant_new_string(extension.key.c_str()));
    webkit_web_page_send_message_to_view(
        page, webkit_user_message_new(veneer::wire::hello_message, g_variant_builder_end(&members)),
        nullptr, nullptr, nullptr);
}

std::string random_prefix() {
    std::uint64_t words[2] = {};
    if (getentropy(words, sizeof words) != 0) {
        words[0] = g_random_int() | (static_cast<std::uint64_t>(g_random_int()) << 32);
        words[1] = static_cast<std::uint64_t>(getpid());
    }
    char text[40];
    std::snprintf(text, sizeof text, "%016" PRIx64 "%016" PRIx64, words[0], words[1]);
    return text;
}

}  // namespace

// The window hands over its invoke key, the bound on a call's size and the scripts, as
// (s t as); an extension started without them gives pages no bridge at all.
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* web_extension, const GVariant* user_data) {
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
    extension->prefix = random_prefix();
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), extension);
    g_signal_connect(web_extension, "page-created", G_CALLBACK(on_page_created), extension);
}
