#pragma once

namespace velmorant {

// Before GTK starts. On a Wayland session whose compositor does not offer
// the layer-shell protocol, a window cannot place itself at the top of the
// screen, so the pop-down could not show where it belongs: the whole program
// then runs through XWayland when there is one. A GDK_BACKEND the user chose
// is kept.
void choose_display_backend();

// Once GTK has opened its display, before WebKit starts. Without a
// compositing manager on an X display every web view draws without
// acceleration (the window sees to it), and WebKit is told so up front: it
// then skips the probe of the GL stack it otherwise makes while its context
// starts (EGL and GLX displays, the software rasteriser and its compiler),
// some 50 ms before the first page can be painted. A compositing manager
// that starts later finds the program drawing without acceleration until it
// is started again. Programs we start do not inherit the setting; a value
// the user gave is kept.
void skip_gl_probe_without_compositor();

// Whether the Wayland compositor named by the environment offers the
// layer-shell protocol; false when none can be reached.
bool wayland_offers_layer_shell();

}  // namespace velmorant
