/*
 * Tests accelerator parsing and the menu model: menus, submenus and items built through an
 * AppHandle, installed as the menu bar or as a status item's menu, and shown on a simulated
 * desktop. The fixture's helpers build entries and add status items, and bar() and status_menu()
 * read back what the desktop holds, so tests can compare model changes with what is displayed.
 * Activations and key presses go through the simulated menus to the registered listeners, except
 * for predefined roles, which the desktop carries out itself.
 */
#include "desktop/menu_accelerator.hpp"
#include "runtime/menu.hpp"

#include "../support/menu_app.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace velmorant {
namespace {

using testing::MenuApp;
using Strings = std::vector<std::string>;

TEST(Accelerator, ReadsModifiersAndKey) {
    using A = Accelerator;
    struct Case {
        const char* text;
        unsigned modifiers;
        const char* key;
    } cases[] = {
        {"CmdOrCtrl+,", A::CommandOrControl, ","},
        {"Shift+CmdOrCtrl+N", A::Shift | A::CommandOrControl, "N"},
        {"shift+cmdorctrl+n", A::Shift | A::CommandOrControl, "N"},
        {"Ctrl+Cmd+A", A::Control | A::Command, "A"},
        {"CommandOrControl+Backspace", A::CommandOrControl, "Backspace"},
        {"Alt+Return", A::Alt, "Enter"},
        {"CmdOrCtrl++", A::CommandOrControl, "+"},
        {"CmdOrCtrl+Plus", A::CommandOrControl, "+"},
        {"F11", 0, "F11"},
        {"Super+F24", A::Command, "F24"},
    };
    // Modifier names are read without regard to case, and the key is normalised: n becomes N,
    // Return becomes Enter, both Plus and a trailing + become +, and Super counts as Command.
    for (const Case& c : cases) {
        auto parsed = parse_accelerator(c.text);
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
        EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
        EXPECT_EQ(parsed->key, c.key) << c.text;
    }
}

TEST(Accelerator, RefusesWhatNoKeyboardHas) {
    // Refused: empty text, a missing key, an unknown modifier, a key name such as Comma, F0, F25,
    // the zero-padded F01, and modifiers with no key. Each error begins "invalid accelerator".
    for (const char* text : {"", "CmdOrCtrl+", "Hyper+A", "CmdOrCtrl+Comma", "F25", "F0", "F01", "CmdOrCtrl+Shift"}) {
        auto parsed = parse_accelerator(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_TRUE(parsed.error().starts_with("invalid accelerator")) << parsed.error();
    }
}

class MenuModel : public ::testing::Test {
protected:
    // value() assumes the accelerator parsed; the one test that passes a bad accelerator calls
    // MenuItem::create directly.
    MenuItem item(const std::string& id, const std::string& text, bool enabled = true,
                  std::string_view accelerator = {}) {
        return MenuItem::create(app, id, text, enabled, accelerator).value();
    }
    Submenu submenu(const std::string& title, std::initializer_list<MenuEntry> entries) {
        Submenu submenu = Submenu::create(app, title);
        // Each append is expected to succeed; a failure is reported, but the submenu is still
        // returned.
        for (const MenuEntry& entry : entries) EXPECT_TRUE(submenu.append(entry));
        return submenu;
    }
    Menu menu(std::initializer_list<MenuEntry> entries) {
        Menu menu = Menu::create(app);
        for (const MenuEntry& entry : entries) EXPECT_TRUE(menu.append(entry));
        return menu;
    }
    void add_status_item(const Menu& menu) {
        StatusItemBuilder builder;
        builder.id = "test";
        builder.icon_png = tiny_png;
        builder.menu = menu;
        // ASSERT works here because the helper returns void.
        ASSERT_TRUE(app.add_status_item(std::move(builder)));
    }
    // Both read back what the desktop holds without checking it exists, so a menu bar must be set
    // or a status item added first.
    const MenuEntrySpec& bar() { return *sim.menus().menu_bar; }
    const MenuEntrySpec& status_menu() { return sim.menus().status_items.back().menu; }

    // A 1 x 1 PNG's signature and header; the simulated desktop decodes no further.
    const std::vector<uint8_t> tiny_png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0,
                                           13,   'I', 'H', 'D', 'R',  0,    0,    0,    1, 0, 0,
                                           0,    1,   8,   6,   0,    0,    0,    0,    0, 0, 0};

    MenuApp sim;
    // Declared after sim, so sim already exists when its handle is taken.
    AppHandle app = sim.handle();
};

TEST_F(MenuModel, InsertsAtPositionsAndRefusesPastTheEnd) {
    Submenu file = submenu("File", {item("a", "A"), item("c", "C")});
    EXPECT_TRUE(file.insert(item("b", "B"), 1));
    EXPECT_TRUE(file.insert(item("start", "Start"), 0));
    // After Start, the list has four entries, so position 4 appends; 6 is past the end of five
    // entries and is refused, with both numbers in the message.
    EXPECT_TRUE(file.insert(item("end", "End"), 4));
    auto past = file.insert(item("x", "X"), 6);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error(), "cannot insert at position 6 of a menu with 5 entries");

    Strings texts;
    for (const MenuEntry& entry : file.items()) texts.push_back(std::get<MenuItem>(entry).text());
    EXPECT_EQ(texts, (Strings{"Start", "A", "B", "C", "End"}));
}

TEST_F(MenuModel, ASubmenuCannotHoldItself) {
    Submenu inner = submenu("Inner", {item("a", "A")});
    Submenu outer = submenu("Outer", {inner});
    // Both a direct self-append and a cycle through inner are refused, and inner keeps its single
    // item.
    EXPECT_FALSE(outer.append(outer));
    EXPECT_FALSE(inner.append(outer));
    EXPECT_EQ(inner.items().size(), 1u);
}

TEST_F(MenuModel, ItemsKnowTheirKind) {
    Menu bar = menu({submenu("File", {}), item("a", "A", true, "CmdOrCtrl+A"), MenuItem::separator(app)});
    std::vector<MenuEntry> entries = bar.items();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(std::get<Submenu>(entries[0]).title(), "File");
    EXPECT_EQ(std::get<MenuItem>(entries[1]).id(), "a");
    EXPECT_EQ(std::get<MenuItem>(entries[1]).accelerator(), "CmdOrCtrl+A");
    EXPECT_TRUE(std::get<MenuItem>(entries[2]).is_separator());
    // An accelerator that does not parse makes create fail.
    EXPECT_FALSE(MenuItem::create(app, "bad", "Bad", true, "CmdOrCtrl+Nothing"));
}

TEST_F(MenuModel, ChangingASharedItemChangesEveryPlaceThatShowsIt) {
    MenuItem shared = item("shared", "Before", false);
    ASSERT_TRUE(app.set_menu(menu({submenu("One", {shared}), submenu("Two", {item("x", "X"), shared})})));
    add_status_item(menu({shared}));

    shared.set_text("After");
    shared.set_enabled(true);

    // The same item sits in two bar submenus and in a status menu; all three displayed copies take
    // the new text and enabled state.
    for (const MenuEntrySpec* shown :
         {&bar().entries[0].entries[0], &bar().entries[1].entries[1], &status_menu().entries[0]}) {
        EXPECT_EQ(shown->text, "After");
        EXPECT_TRUE(shown->enabled);
    }
    // The bar was installed only once, so the changes updated it in place instead of installing it
    // again.
    EXPECT_EQ(sim.menus().menu_bar_installs, 1);
}

TEST_F(MenuModel, ChangesFromAnotherThreadReachTheDesktopOnTheMainThread) {
    MenuItem reply = item("reply", "Reply", false);
    ASSERT_TRUE(app.set_menu(menu({submenu("Message", {reply})})));
    std::thread([reply] {
        reply.set_enabled(true);
        reply.set_text("Reply to Sender");
    }).join();
    // The model changes at once, but the desktop copy only changes after the queued work runs on
    // the main thread.
    EXPECT_TRUE(reply.is_enabled());  // the model at once
    EXPECT_FALSE(bar().entries[0].entries[0].enabled);
    sim.platform.run_until_idle();
    EXPECT_TRUE(bar().entries[0].entries[0].enabled);
    EXPECT_EQ(bar().entries[0].entries[0].text, "Reply to Sender");
}

TEST_F(MenuModel, InsertingIntoAShownMenuShowsTheNewEntry) {
    Submenu edit = submenu("Edit", {item("copy", "Copy")});
    Menu bar_menu = menu({edit});
    ASSERT_TRUE(app.set_menu(bar_menu));
    ASSERT_TRUE(edit.insert(item("cut", "Cut"), 0));
    ASSERT_TRUE(bar_menu.append(submenu("Help", {})));
    // An insert into a submenu and an append to the bar, both after set_menu, show up without
    // another set_menu.
    EXPECT_EQ(SimMenus::texts(bar()), (Strings{"Edit", "Help"}));
    EXPECT_EQ(SimMenus::texts(bar().entries[0]), (Strings{"Cut", "Copy"}));
}

TEST_F(MenuModel, EveryActivationReachesEveryListenerInOrder) {
    Strings heard;
    app.on_menu_event([&](const AppHandle&, const MenuEvent& event) { heard.push_back("first " + event.id); });
    app.on_menu_event([&](const AppHandle&, const MenuEvent& event) { heard.push_back("second " + event.id); });
    ASSERT_TRUE(app.set_menu(menu({submenu("File", {item("bar-item", "Bar item")})})));
    add_status_item(menu({item("status-item", "Status item")}));

    // Each activation reaches every listener in the order they were registered, whether it comes
    // from the bar or from a status item.
    EXPECT_TRUE(sim.menus().activate("bar-item"));
    EXPECT_TRUE(sim.menus().activate("status-item"));
    EXPECT_EQ(heard, (Strings{"first bar-item", "second bar-item", "first status-item", "second status-item"}));
}

TEST_F(MenuModel, DisabledItemsAndItemsInDisabledSubmenusCannotBeChosen) {
    int heard = 0;
    app.on_menu_event([&](const AppHandle&, const MenuEvent&) { ++heard; });
    Submenu closed = submenu("Closed", {item("inside", "Inside", true, "CmdOrCtrl+I")});
    closed.set_enabled(false);
    ASSERT_TRUE(app.set_menu(menu({closed, submenu("Open", {item("off", "Off", false, "CmdOrCtrl+O")})})));
    // Both activate and press return false for an item inside a disabled submenu and for a
    // disabled item, and no listener hears them.
    EXPECT_FALSE(sim.menus().activate("inside"));
    EXPECT_FALSE(sim.menus().press("CmdOrCtrl+I"));
    EXPECT_FALSE(sim.menus().activate("off"));
    EXPECT_FALSE(sim.menus().press("CmdOrCtrl+O"));
    EXPECT_EQ(heard, 0);
}

TEST_F(MenuModel, TheDefaultBarHasTheStandardSubmenus) {
    Menu bar_menu = Menu::default_bar(app);
    ASSERT_TRUE(app.set_menu(bar_menu));
    EXPECT_EQ(SimMenus::texts(bar()), (Strings{"Velmorant", "File", "Edit", "View", "Window"}));
    EXPECT_EQ(SimMenus::texts(bar().entries[0]), (Strings{"About Velmorant", "-", "Quit Velmorant"}));
    EXPECT_EQ(SimMenus::texts(bar().entries[2]), (Strings{"Undo", "Redo", "-", "Cut", "Copy", "Paste", "Select All"}));
    const MenuEntrySpec& about = bar().entries[0].entries[0];
    // The About entry carries the name and version handed to the desktop for its About panel.
    EXPECT_EQ(about.role, MenuRole::About);
    EXPECT_EQ(about.about_name, "Velmorant");
    EXPECT_EQ(about.about_version, "0.1.23");
}

TEST_F(MenuModel, PredefinedItemsAreCarriedOutByTheDesktopAndReachNoListener) {
    int heard = 0;
    app.on_menu_event([&](const AppHandle&, const MenuEvent&) { ++heard; });
    ASSERT_TRUE(app.set_menu(Menu::default_bar(app)));
    EXPECT_TRUE(sim.menus().choose(MenuRole::About));
    // CmdOrCtrl+C reaches the predefined Copy item through its accelerator; the desktop records
    // both roles, and the listener count stays at zero.
    EXPECT_TRUE(sim.menus().press("CmdOrCtrl+C"));
    EXPECT_EQ(sim.menus().performed, (std::vector<MenuRole>{MenuRole::About, MenuRole::Copy}));
    EXPECT_EQ(heard, 0);
}

TEST_F(MenuModel, TheStandardQuitEndsTheApplicationThroughTheExitEvent) {
    ASSERT_TRUE(app.set_menu(Menu::default_bar(app)));
    std::vector<RunEvent::Kind> events;
    // The press is posted so that it runs inside run, after Ready; Quit then goes through
    // ExitRequested and Exit, and run returns 0.
    sim.platform.post([&] { EXPECT_TRUE(sim.menus().press("CmdOrCtrl+Q")); });
    int code = sim.app().run([&](const AppHandle&, const RunEvent& event) { events.push_back(event.kind); });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(events, (std::vector<RunEvent::Kind>{RunEvent::Kind::Ready, RunEvent::Kind::ExitRequested,
                                                   RunEvent::Kind::Exit}));
}

TEST_F(MenuModel, AStatusItemNeedsAPngIconAndADesktopThatTakesIt) {
    int heard = 0;
    StatusItemBuilder builder;
    builder.id = "test";
    // Bytes without the PNG signature are refused with this message before the desktop is asked.
    builder.icon_png = {'G', 'I', 'F', '8', '9', 'a'};
    builder.on_menu_event = [&](const AppHandle&, const MenuEvent&) { ++heard; };
    auto added = app.add_status_item(builder);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), "the status item's icon is not a PNG image");

    builder.icon_png = tiny_png;
    // With a valid icon, a desktop that refuses the status item makes add_status_item fail and
    // leaves no item behind.
    sim.menus().fail_status_item = true;
    EXPECT_FALSE(app.add_status_item(builder));
    EXPECT_TRUE(sim.menus().status_items.empty());

    // The listener joined neither time.
    sim.menus().fail_status_item = false;
    ASSERT_TRUE(app.set_menu(menu({submenu("File", {item("a", "A")})})));
    // The bar item is activated, yet the count stays at zero, so neither failed add registered the
    // builder's listener.
    EXPECT_TRUE(sim.menus().activate("a"));
    EXPECT_EQ(heard, 0);
}

TEST_F(MenuModel, ARefusedMenuBarIsAnError) {
    // A refused menu bar makes set_menu fail and leaves no bar installed.
    sim.menus().fail_menu_bar = true;
    EXPECT_FALSE(app.set_menu(Menu::default_bar(app)));
    EXPECT_FALSE(sim.menus().menu_bar);
}

}  // namespace
}  // namespace velmorant
