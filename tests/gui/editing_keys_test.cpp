// Keys that edit text belong to the focused field of the page: a menu
// accelerator on the same key acts only when the page leaves the key alone.

#include "gui_fixture.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace velmorant {
namespace {

using namespace gui;

// A text field, a plain paragraph, and a field whose own keydown handler
// takes Control+Backspace.
const std::map<std::string, TestPage> editing_pages{
    {"/edit.html",
     {"text/html",
      "<!doctype html><p id=plain tabindex=0>A message</p><textarea id=reply></textarea>"
      "<textarea id=own></textarea><script>"
      "own.addEventListener('keydown', e => { if (e.ctrlKey && e.key === 'Backspace') e.preventDefault(); });"
      "</script>",
      ""}},
};

TEST(EditingKeysGui, GoToTheFocusedFieldBeforeTheMenus) {
    GuiApp app(editing_pages);
    AppHandle handle = app.handle();
    auto events = std::make_shared<std::vector<std::string>>();
    handle.on_menu_event([events](const AppHandle&, const MenuEvent& event) { events->push_back(event.id); });
    Menu bar = Menu::create(handle);
    Submenu message = Submenu::create(handle, "Message");
    for (auto [id, accelerator] :
         {std::pair{"delete", "CmdOrCtrl+Backspace"}, {"unread", "Shift+CmdOrCtrl+U"}, {"mark", "CmdOrCtrl+F9"}}) {
        auto item = MenuItem::create(handle, id, id, true, accelerator);
        ASSERT_TRUE(item) << item.error();
        ASSERT_TRUE(message.append(*item));
    }
    ASSERT_TRUE(bar.append(message));
    ASSERT_TRUE(handle.set_menu(bar));

    Window window = app.open_window(main_window_on("/edit.html"));
    ASSERT_TRUE(app.wait_for_page(window, app_url("/edit.html")));
    window.show();
    auto& native = app.native(window);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(native.gtk_window())); }));

    struct Case {
        std::string focus;  // the element with the focus
        std::string key;
        std::vector<std::string> events;  // the menu events the key sets off
        std::string text;                 // what the field then holds
    } cases[] = {
        {"reply", "ctrl+BackSpace", {}, "mail "},    {"reply", "shift+ctrl+u", {}, ""},
        {"own", "ctrl+BackSpace", {}, "mail moves"}, {"plain", "ctrl+BackSpace", {"delete"}, ""},
        {"plain", "shift+ctrl+u", {"unread"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.focus + " " + c.key);
        events->clear();
        std::string script = "reply.value = own.value = 'mail moves'; " + c.focus + ".focus(); " + "if (" + c.focus +
                             ".setSelectionRange) " + c.focus + ".setSelectionRange(10, 10); " +
                             "document.activeElement.id";
        ASSERT_EQ(evaluate(native, script).value_or(nullptr), c.focus);
        // The last key always reaches the menus: once it has, the key before
        // it has been dealt with.
        ASSERT_TRUE(type_keys(native, {c.key, "Escape", "ctrl+F9"}));
        ASSERT_TRUE(pump_until([&] { return !events->empty() && events->back() == "mark"; }));
        events->pop_back();
        EXPECT_EQ(*events, c.events);
        if (c.focus != "plain") {
            std::string expected = c.text.empty() ? "mail moves" : c.text;
            EXPECT_EQ(evaluate(native, c.focus + ".value").value_or(nullptr), expected);
        }
    }
}

}  // namespace
}  // namespace velmorant
