/*
 * Maps the program's menu accelerators to a GDK key value and modifier mask. It places Command
 * chords on modifiers that stay clear of desktop-shell shortcuts.
 */
#include "gtk/gtk_menu_accelerator.hpp"

#include <array>
#include <cctype>
#include <string_view>
#include <utility>

namespace velmorant {
namespace {

guint keyval_of(const std::string& key) {
    // A single character maps through Unicode, lowered so "A" and "a" give the same key; Shift
    // comes from the modifiers, not the letter.
    if (key.size() == 1) return gdk_unicode_to_keyval(gunichar(std::tolower(uint8_t(key[0]))));
    // F keys are consecutive key values, so "F5" gives GDK_KEY_F1 + 4.
    if (key.size() <= 3 && key[0] == 'F') return GDK_KEY_F1 + guint(std::stoi(key.substr(1)) - 1);
    static constexpr std::array<std::pair<std::string_view, guint>, 15> names{{
        {"Backspace", GDK_KEY_BackSpace},
        {"Delete", GDK_KEY_Delete},
        {"Enter", GDK_KEY_Return},
        {"Escape", GDK_KEY_Escape},
        {"Tab", GDK_KEY_Tab},
        {"Space", GDK_KEY_space},
        {"Up", GDK_KEY_Up},
        {"Down", GDK_KEY_Down},
        {"Left", GDK_KEY_Left},
        {"Right", GDK_KEY_Right},
        {"Home", GDK_KEY_Home},
        {"End", GDK_KEY_End},
        {"PageUp", GDK_KEY_Page_Up},
        {"PageDown", GDK_KEY_Page_Down},
        {"Insert", GDK_KEY_Insert},
    }};
    for (const auto& [name, keyval] : names) {
        if (key == name) return keyval;
    }
    // An unknown name gives VoidSymbol, which the caller turns into no accelerator.
    return GDK_KEY_VoidSymbol;
}

}  // namespace

std::optional<GdkAccelerator> to_gdk_accelerator(const Accelerator& accelerator) {
    GdkAccelerator gdk;
    gdk.keyval = keyval_of(accelerator.key);
    // Either value means the key has nothing GTK could match.
    if (gdk.keyval == GDK_KEY_VoidSymbol || gdk.keyval == 0) return std::nullopt;
    unsigned modifiers = 0;
    if (accelerator.modifiers & Accelerator::Shift) modifiers |= GDK_SHIFT_MASK;
    if (accelerator.modifiers & (Accelerator::Control | Accelerator::CommandOrControl)) modifiers |= GDK_CONTROL_MASK;
    // Chords with Super belong to the desktop shell (GNOME, KDE and Xfce
    // bind them), so Control+Command becomes Control+Alt, which neither the
    // desktops nor text fields use for letters. Command alone stays Super.
    bool control = accelerator.modifiers & (Accelerator::Control | Accelerator::CommandOrControl);
    bool command = accelerator.modifiers & Accelerator::Command;
    // Traced: Ctrl+Cmd sets control and command, so Alt is added and Super is not, giving
    // Control+Alt.
    if ((accelerator.modifiers & Accelerator::Alt) || (command && control)) modifiers |= GDK_MOD1_MASK;
    if (command && !control) modifiers |= GDK_SUPER_MASK;
    gdk.modifiers = GdkModifierType(modifiers);
    return gdk;
}

}  // namespace velmorant
