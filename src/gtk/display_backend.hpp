#pragma once

namespace velmorant {

// Before GTK starts. On a Wayland session whose compositor does not offer
// the layer-shell protocol, a window cannot place itself at the top of the
// screen, so the pop-down could not show where it belongs: the whole program
// then runs through XWayland when there is one. A GDK_BACKEND the user chose
// is kept.
void choose_display_backend();

// Whether the Wayland compositor named by the environment offers the
// layer-shell protocol; false when none can be reached.
bool wayland_offers_layer_shell();

}  // namespace velmorant
