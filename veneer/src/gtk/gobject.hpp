// RAII for GObject references and GLib strings, and signal connections that end with their owner.
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>
#include <vector>

namespace veneer::gtk {

template <class T>
class GObjectPtr {
  public:
    GObjectPtr() = default;
    // Takes over a reference the caller owns (a "transfer full" result).
    static GObjectPtr adopt(T* object) { return GObjectPtr(object); }
    // Adds a reference of its own.
    static GObjectPtr retain(T* object) {
        return GObjectPtr(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
    }

    GObjectPtr(const GObjectPtr& other) : object_(other.object_) {
        if (object_)
            g_object_ref(object_);
    }
    GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~GObjectPtr() {
        if (object_)
            g_object_unref(object_);
    }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

  private:
    explicit GObjectPtr(T* object) : object_(object) {}
    T* object_ = nullptr;
};

struct GFreeDeleter {
    void operator()(void* memory) const { g_free(memory); }
};
using GString = std::unique_ptr<char, GFreeDeleter>;

// A main-loop source (a timeout) that is removed when it is replaced or destroyed.
class SourceId {
  public:
    SourceId() = default;
    SourceId(const SourceId&) = delete;
    SourceId& operator=(const SourceId&) = delete;
    ~SourceId() { reset(); }

    bool pending() const { return id_ != 0; }
    void set(guint id) {
        reset();
        id_ = id;
    }
    // For the source's own callback, which ends it by returning G_SOURCE_REMOVE.
    void forget() { id_ = 0; }
    void reset() {
        if (id_ != 0)
            g_source_remove(std::exchange(id_, 0));
    }

  private:
    guint id_ = 0;
};

// Handlers connected through this are disconnected when it is destroyed.
class SignalConnections {
  public:
    SignalConnections() = default;
    SignalConnections(const SignalConnections&) = delete;
    SignalConnections& operator=(const SignalConnections&) = delete;
    ~SignalConnections() { disconnect_all(); }

    template <class R, class... Args>
    void connect(gpointer instance, const char* signal, R (*handler)(Args...), gpointer data) {
        const gulong id = g_signal_connect_data(
            instance, signal, reinterpret_cast<GCallback>(handler), data, nullptr, GConnectFlags{});
        connections_.push_back({GObjectPtr<GObject>::retain(G_OBJECT(instance)), id});
    }

    void disconnect_all() {
        for (auto& [instance, id] : connections_) {
            if (g_signal_handler_is_connected(instance.get(), id)) {
                g_signal_handler_disconnect(instance.get(), id);
            }
        }
        connections_.clear();
    }

  private:
    struct Connection {
        GObjectPtr<GObject> instance;
        gulong id;
    };
    std::vector<Connection> connections_;
};

}  // namespace veneer::gtk
