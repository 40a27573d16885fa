// A web-process extension for the end-to-end tests only, loaded beside the shell's own by the
// probe and the shell's harness program: it gives the top page
//
//   __e2eRawPost(message, settle, name = "veneer:call")
//
// which sends `message` to the window as the shell's extension would send a call, but with
// whatever key (or none) and form the test chose, the way a shell extension gone wrong or a
// forger inside the web process would: what the window makes of a message must not depend on
// who could send it. An object becomes the message's dictionary: its "key" member as it is, and
// its other members as the message's own when it has a "body" (a string body as the call's
// bytes), else the JSON text of its other members as the body. Anything else is sent as a value
// that is no dictionary. settle(answer) gets the window's answer text, or settle(null, error).
//
// And __e2eCollectGarbage(), which has the engine collect the page's script heap at once (a soak
// test judges the floor a leak would raise, not when the engine collects).
#include <JavaScriptCore/JSBase.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <memory>
#include <string>

// JavaScriptCore's synchronous collection, which its library exports for tests and debugging;
// the public JSGarbageCollect only asks for a collection some time later.
extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef context);

namespace {

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using Owned = std::unique_ptr<T, ObjectUnref>;
using Text = std::unique_ptr<char, decltype(&g_free)>;

GVariant* bytes_of(JSCValue* text) {
    GBytes* bytes = jsc_value_to_string_as_bytes(text);
    GVariant* variant = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE);
    g_bytes_unref(bytes);
    return variant;
}

// A member's value as the window would meet it: strings, numbers and booleans as such, null as
// an empty maybe, objects and arrays as their JSON text.
GVariant* plain(JSCValue* value) {
    if (jsc_value_is_string(value)) {
        Text text(jsc_value_to_string(value), &g_free);
        return g_variant_new_string(text.get());
    }
    if (jsc_value_is_number(value))
        return g_variant_new_double(jsc_value_to_double(value));
    if (jsc_value_is_boolean(value))
        return g_variant_new_boolean(jsc_value_to_boolean(value));
    if (jsc_value_is_object(value)) {
        Text json(jsc_value_to_json(value, 0), &g_free);
        jsc_context_clear_exception(jsc_value_get_context(value));
        return g_variant_new_string(json ? json.get() : "");
    }
    return g_variant_new_maybe(G_VARIANT_TYPE_VARIANT, nullptr);
}

// Who made the call, as the shell's extension says it, unless the test gives its own members of
// these names (or null to leave one out).
void add_caller(GVariantBuilder& members, JSCValue* message, WebKitFrame* frame) {
    if (!jsc_value_object_has_property(message, "document"))
        g_variant_builder_add(&members, "{sv}", "document", g_variant_new_string("e2e-raw-post"));
    if (!jsc_value_object_has_property(message, "address")) {
        const char* address = frame ? webkit_frame_get_uri(frame) : nullptr;
        g_variant_builder_add(&members, "{sv}", "address",
                              g_variant_new_string(address ? address : ""));
    }
}

GVariant* dictionary_of(JSCValue* message, WebKitFrame* frame) {
    std::unique_ptr<char*, decltype(&g_strfreev)> names(
        jsc_value_object_enumerate_properties(message), &g_strfreev);
    GVariantBuilder members;
    g_variant_builder_init(&members, G_VARIANT_TYPE_VARDICT);
    add_caller(members, message, frame);
    const bool has_body = jsc_value_object_has_property(message, "body");
    std::string body = "{";
    for (char** name = names.get(); name && *name; ++name) {
        Owned<JSCValue> value(jsc_value_object_get_property(message, *name));
        if (std::strcmp(*name, "key") == 0 ||
            ((std::strcmp(*name, "document") == 0 || std::strcmp(*name, "address") == 0) &&
             !jsc_value_is_null(value.get()))) {
            g_variant_builder_add(&members, "{sv}", *name, plain(value.get()));
        } else if (std::strcmp(*name, "document") == 0 || std::strcmp(*name, "address") == 0) {
            continue;
        } else if (has_body) {
            const bool text_body =
                std::strcmp(*name, "body") == 0 && jsc_value_is_string(value.get());
            g_variant_builder_add(&members, "{sv}", *name,
                                  text_body ? bytes_of(value.get()) : plain(value.get()));
        } else {
            Text json(jsc_value_to_json(value.get(), 0), &g_free);
            jsc_context_clear_exception(jsc_value_get_context(message));
            if (!json)
                continue;
            Text quoted_name(g_strescape(*name, nullptr), &g_free);
            body += (body.size() > 1 ? ",\"" : "\"") + std::string(quoted_name.get()) +
                    "\":" + json.get();
        }
    }
    if (!has_body) {
        body += "}";
        g_variant_builder_add(
            &members, "{sv}", "body",
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, body.data(), body.size(), 1));
    }
    return g_variant_builder_end(&members);
}

GVariant* parameters_of(JSCValue* message, WebKitFrame* frame) {
    if (jsc_value_is_undefined(message))
        return nullptr;
    if (jsc_value_is_object(message) && !jsc_value_is_array(message))
        return dictionary_of(message, frame);
    return plain(message);
}

void on_answer(GObject* page, GAsyncResult* result, gpointer data) {
    Owned<JSCValue> settle(static_cast<JSCValue*>(data));
    GError* error = nullptr;
    Owned<WebKitUserMessage> reply(
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, &error));
    GVariant* parameters = reply ? webkit_user_message_get_parameters(reply.get()) : nullptr;
    Owned<JSCValue> done;
    if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
        done.reset(jsc_value_function_call(settle.get(), G_TYPE_STRING,
                                           g_variant_get_string(parameters, nullptr), G_TYPE_NONE));
    } else {
        done.reset(jsc_value_function_call(settle.get(), G_TYPE_STRING, nullptr, G_TYPE_STRING,
                                           error ? error->message : "no answer", G_TYPE_NONE));
    }
    g_clear_error(&error);
}

// What a page's function knows of its page or frame: a weak reference, since the function may
// outlive it in a context that is being torn down.
template <class T>
struct WeakLink {
    GWeakRef object;
    explicit WeakLink(T* o) { g_weak_ref_init(&object, o); }
    WeakLink(const WeakLink&) = delete;
    ~WeakLink() { g_weak_ref_clear(&object); }

    static void free(gpointer link) { std::unique_ptr<WeakLink>(static_cast<WeakLink*>(link)); }
    static Owned<T> take(gpointer link) {
        return Owned<T>(static_cast<T*>(g_weak_ref_get(&static_cast<WeakLink*>(link)->object)));
    }
};
using FrameLink = WeakLink<WebKitFrame>;

// The page to send from and its top frame, whose address the message names.
struct PostLink {
    WeakLink<WebKitWebPage> page;
    FrameLink frame;
    PostLink(WebKitWebPage* p, WebKitFrame* f) : page(p), frame(f) {}
    static void free(gpointer link) { std::unique_ptr<PostLink>(static_cast<PostLink*>(link)); }
};

JSCValue* raw_post(JSCValue* message, JSCValue* settle, JSCValue* name, gpointer data) {
    JSCContext* context = jsc_value_get_context(message);
    auto& link = *static_cast<PostLink*>(data);
    Owned<WebKitWebPage> page = WeakLink<WebKitWebPage>::take(&link.page);
    Owned<WebKitFrame> frame = FrameLink::take(&link.frame);
    if (page && jsc_value_is_function(settle)) {
        Text message_name(
            jsc_value_is_string(name) ? jsc_value_to_string(name) : g_strdup("veneer:call"),
            &g_free);
        webkit_web_page_send_message_to_view(
            page.get(),
            webkit_user_message_new(message_name.get(), parameters_of(message, frame.get())),
            nullptr, on_answer, g_object_ref(settle));
    }
    return jsc_value_new_undefined(context);
}

void collect_garbage(gpointer data) {
    Owned<WebKitFrame> frame = FrameLink::take(data);
    if (frame) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        JSSynchronousGarbageCollectForDebugging(
            webkit_frame_get_javascript_global_context(frame.get()));
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
    if (!webkit_frame_is_main_frame(frame))
        return;
    Owned<JSCContext> context(webkit_frame_get_js_context_for_script_world(frame, world));
    Owned<JSCValue> post(jsc_value_new_function(context.get(), "__e2eRawPost", G_CALLBACK(raw_post),
                                                std::make_unique<PostLink>(page, frame).release(),
                                                PostLink::free, JSC_TYPE_VALUE, 3, JSC_TYPE_VALUE,
                                                JSC_TYPE_VALUE, JSC_TYPE_VALUE));
    jsc_context_set_value(context.get(), "__e2eRawPost", post.get());
    Owned<JSCValue> collect(jsc_value_new_function(
        context.get(), "__e2eCollectGarbage", G_CALLBACK(collect_garbage),
        std::make_unique<FrameLink>(frame).release(), FrameLink::free, G_TYPE_NONE, 0));
    jsc_context_set_value(context.get(), "__e2eCollectGarbage", collect.get());
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*,
                                                                               const GVariant*) {
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), nullptr);
}
