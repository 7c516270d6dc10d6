#pragma once

#include <glib-object.h>

#include <utility>

namespace velmorant {

// Owns one reference to a GObject of the menus.
template <class T>
class MenuObjectRef {
public:
    MenuObjectRef() = default;
    // Takes over a reference the caller owns (a "transfer full" result).
    static MenuObjectRef adopt(T* object) { return MenuObjectRef(object); }
    // Adds a reference of its own; a floating reference is sunk.
    static MenuObjectRef retain(T* object) {
        if (object) g_object_ref_sink(object);
        return MenuObjectRef(object);
    }

    MenuObjectRef(MenuObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    MenuObjectRef& operator=(MenuObjectRef&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    MenuObjectRef(const MenuObjectRef&) = delete;
    MenuObjectRef& operator=(const MenuObjectRef&) = delete;
    ~MenuObjectRef() { reset(); }

    void reset() {
        if (auto* object = std::exchange(object_, nullptr)) g_object_unref(object);
    }
    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    explicit MenuObjectRef(T* object) : object_(object) {}
    T* object_ = nullptr;
};

}  // namespace velmorant
