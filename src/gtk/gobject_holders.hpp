#pragma once

// Small owners for GLib and GObject resources, so every object the GTK layer
// keeps is released by a destructor, and every signal handler is disconnected
// before the object it serves goes away.

#include <glib-object.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmorant {

// Owns one reference to a GObject.
template <class T>
class GObjectRef {
public:
    GObjectRef() = default;
    // Takes over a reference the caller owns (a "transfer full" result).
    static GObjectRef adopt(T* object) { return GObjectRef(object); }
    // Adds a reference of its own; a floating reference is sunk.
    static GObjectRef retain(T* object) {
        if (object) g_object_ref_sink(object);
        return GObjectRef(object);
    }

    GObjectRef(GObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GObjectRef& operator=(GObjectRef&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    GObjectRef(const GObjectRef& other) : object_(other.object_) {
        if (object_) g_object_ref(object_);
    }
    GObjectRef& operator=(const GObjectRef& other) {
        if (this != &other) *this = retain(other.object_);
        return *this;
    }
    ~GObjectRef() { reset(); }

    void reset() {
        if (auto* object = std::exchange(object_, nullptr)) g_object_unref(object);
    }

    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    explicit GObjectRef(T* object) : object_(object) {}
    T* object_ = nullptr;
};

// Owns a g_malloc'ed string.
class GCharPtr {
public:
    explicit GCharPtr(char* text = nullptr) : text_(text) {}
    GCharPtr(GCharPtr&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}
    GCharPtr(const GCharPtr&) = delete;
    GCharPtr& operator=(const GCharPtr&) = delete;
    ~GCharPtr() { g_free(text_); }

    const char* get() const { return text_; }
    explicit operator bool() const { return text_ != nullptr; }

private:
    char* text_;
};

// Owns a GError; `out()` is what GLib functions write into.
class GErrorPtr {
public:
    GErrorPtr() = default;
    GErrorPtr(const GErrorPtr&) = delete;
    GErrorPtr& operator=(const GErrorPtr&) = delete;
    ~GErrorPtr() {
        if (error_) g_error_free(error_);
    }

    GError** out() { return &error_; }
    GError* get() const { return error_; }
    explicit operator bool() const { return error_ != nullptr; }
    const char* message() const { return error_ ? error_->message : ""; }

private:
    GError* error_ = nullptr;
};

// Bytes that take `text` over without copying it; the caller holds the one
// reference.
GBytes* bytes_owning(std::string text);

// Signal handlers connected on behalf of one owner. The destructor, or
// disconnect_all(), disconnects them all, so no callback reaches an owner that
// is gone. The instances must outlive this holder or be held by the owner.
class SignalConnections {
public:
    SignalConnections() = default;
    SignalConnections(const SignalConnections&) = delete;
    SignalConnections& operator=(const SignalConnections&) = delete;
    ~SignalConnections() { disconnect_all(); }

    template <class Callback>
    void connect(gpointer instance, const char* signal, Callback callback, gpointer data) {
        gulong id = g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(callback), data, nullptr,
                                          GConnectFlags{});
        if (id) handlers_.push_back({G_OBJECT(instance), id});
    }

    void disconnect_all() {
        for (auto [instance, id] : handlers_) {
            if (g_signal_handler_is_connected(instance, id)) g_signal_handler_disconnect(instance, id);
        }
        handlers_.clear();
    }

private:
    struct Handler {
        GObject* instance;
        gulong id;
    };
    std::vector<Handler> handlers_;
};

// Logs the exception being handled; for the catch-all at a callback boundary.
void log_escaped_error(const char* where) noexcept;

// Runs `body` at a GTK or GLib callback boundary, where nothing may unwind
// into C code: an exception is logged and `fallback` answered instead.
template <class Result, class Body>
Result guarded_or(const char* where, Result fallback, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        log_escaped_error(where);
        return fallback;
    }
}

template <class Body>
void guarded(const char* where, Body&& body) noexcept {
    try {
        body();
    } catch (...) {
        log_escaped_error(where);
    }
}

}  // namespace velmorant
