#pragma once

#include "desktop/menu.hpp"

#include <gdk/gdk.h>

#include <optional>

namespace velmorant {

struct GdkAccelerator {
    guint keyval = 0;
    GdkModifierType modifiers = GdkModifierType(0);
};

// The key and modifiers GTK matches for `accelerator`; "CmdOrCtrl" is
// Control, "Cmd" the Super key, and "Ctrl+Cmd" Control+Alt. Nothing for a
// key GDK does not know.
std::optional<GdkAccelerator> to_gdk_accelerator(const Accelerator& accelerator);

}  // namespace velmorant
