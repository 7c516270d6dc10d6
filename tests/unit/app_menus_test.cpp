/*
 * Drives the application's menus on a simulated desktop through MenuApp: builds the menu bar and
 * status item, checks their texts, ids, accelerator and stored icon, then activates entries and
 * shortcuts and checks what reaches the main window and the run loop. Settings and open both bring
 * the main window forward, and only settings also runs the page script; ids no handler acts on
 * change nothing. Refusals from the simulated desktop come back as setup errors.
 */
#include "app/menus.hpp"
#include "runtime/page_scripts.hpp"

#include "app/startup.hpp"

#include "../support/menu_app.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace velmorant {
namespace {

using testing::MenuApp;
using Strings = std::vector<std::string>;

// The window calls expected, in this order, whenever an entry brings the main window forward.
const Strings window_shown = {"unminimize", "show", "focus"};
const std::string settings_script = page_event_script("velmorant-open-settings");

std::vector<uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads four bytes from `at` as one big-endian number, the way PNG stores its header fields.
uint32_t big_endian(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
}

class AppMenus : public ::testing::Test {
protected:
    void build_both() {
        ASSERT_TRUE(create_status_item(app));
        ASSERT_TRUE(build_app_menu(app));
    }
    const MenuEntrySpec& bar() { return *sim.menus().menu_bar; }
    const StatusItemSpec& status_item() { return sim.menus().status_items.at(0); }

    MenuApp sim;
    AppHandle app = sim.handle();
};

TEST_F(AppMenus, TheApplicationSubmenuGetsUpdatesAndSettingsAfterAbout) {
    ASSERT_TRUE(build_app_menu(app));
    EXPECT_EQ(sim.menus().menu_bar_installs, 1);
    EXPECT_EQ(SimMenus::texts(bar()), (Strings{"Velmorant", "File", "Edit", "View", "Mailbox", "Message", "Window"}));
    const MenuEntrySpec& application = bar().entries[0];
    EXPECT_EQ(SimMenus::texts(application),
              (Strings{"About Velmorant", "Check for Updates…", "-", "Settings…", "-", "Quit Velmorant"}));

    const MenuEntrySpec& update = application.entries[1];
    EXPECT_EQ(update.id, "update");
    EXPECT_FALSE(update.accelerator);
    const MenuEntrySpec& settings = application.entries[3];
    EXPECT_EQ(settings.id, "settings");
    EXPECT_EQ(settings.accelerator, (Accelerator{Accelerator::CommandOrControl, ","}));
    EXPECT_TRUE(update.enabled && settings.enabled);
    // size() counts UTF-8 bytes and the ellipsis takes three, so 8 + 3 = 11 here and 17 + 3 = 20
    // below.
    EXPECT_EQ(settings.text.size(), 11u);  // the ellipsis is one character
    EXPECT_EQ(update.text.size(), 20u);
}

TEST_F(AppMenus, ABarWhoseFirstEntryIsNoSubmenuIsLeftAsItIs) {
    Menu starts_with_item = Menu::create(app);
    ASSERT_TRUE(starts_with_item.append(MenuItem::create(app, "first", "First", true).value()));
    Submenu file = Submenu::create(app, "File");
    ASSERT_TRUE(starts_with_item.append(file));
    Menu empty = Menu::create(app);

    // Both succeed while changing nothing: the first entry is no submenu, and the empty menu has
    // no first entry.
    EXPECT_TRUE(add_app_menu_items(app, starts_with_item));
    EXPECT_TRUE(add_app_menu_items(app, empty));
    EXPECT_EQ(starts_with_item.items().size(), 2u);
    EXPECT_TRUE(file.items().empty());
    EXPECT_TRUE(empty.items().empty());

    // The status menu still offers the update check.
    ASSERT_TRUE(create_status_item(app));
    EXPECT_TRUE(SimMenus::find(status_item().menu, "update"));
}

TEST_F(AppMenus, TheStatusItemShowsTheEnvelopeAndItsFourEntries) {
    ASSERT_TRUE(create_status_item(app));
    ASSERT_EQ(sim.menus().status_items.size(), 1u);
    EXPECT_EQ(status_item().id, "velmorant");
    EXPECT_EQ(status_item().tooltip, "Velmorant");
    EXPECT_TRUE(status_item().icon_is_template);
    EXPECT_EQ(SimMenus::texts(status_item().menu),
              (Strings{"Open Velmorant", "Check for Updates…", "-", "Quit Velmorant"}));
    Strings ids;
    for (const MenuEntrySpec& entry : status_item().menu.entries) ids.push_back(entry.id);
    EXPECT_EQ(ids, (Strings{"open", "update", "", "quit"}));

    // The stored icon: the envelope file, a 44 x 44 8-bit RGBA PNG, not interlaced.
    const std::vector<uint8_t>& png = status_item().icon_png;
    // VELMORANT_SOURCE_DIR must be a string literal, joined at compile time to the relative path.
    EXPECT_EQ(png, file_bytes(VELMORANT_SOURCE_DIR "/icons/status-envelope.png"));
    // 29 bytes reach the interlace byte at offset 28; the PNG header puts the width at 16 and the
    // height at 20.
    ASSERT_GE(png.size(), 29u);
    EXPECT_EQ(big_endian(png, 16), 44u);
    EXPECT_EQ(big_endian(png, 20), 44u);
    EXPECT_EQ(png[24], 8);  // bit depth
    EXPECT_EQ(png[25], 6);  // RGBA
    EXPECT_EQ(png[28], 0);  // no interlacing
}

TEST_F(AppMenus, SettingsAndOpenBringTheMainWindowForward) {
    build_both();
    SimWindow& window = sim.open_window();

    EXPECT_TRUE(sim.menus().activate("settings"));
    EXPECT_EQ(window.calls, window_shown);
    EXPECT_EQ(window.scripts, Strings{settings_script});

    window.calls.clear();
    EXPECT_TRUE(sim.menus().activate("open"));  // from the status menu
    EXPECT_EQ(window.calls, window_shown);
    // Open shows the window but runs no script, so only the one from settings is there.
    EXPECT_EQ(window.scripts.size(), 1u);
}

TEST_F(AppMenus, CommandCommaOpensTheSettingsLikeTheItem) {
    build_both();
    SimWindow& window = sim.open_window();
    EXPECT_TRUE(sim.menus().press("CmdOrCtrl+,"));
    EXPECT_EQ(window.calls, window_shown);
    EXPECT_EQ(window.scripts, Strings{settings_script});
}

TEST_F(AppMenus, SettingsWithoutAMainWindowDoesNothing) {
    build_both();
    // A window not labelled as the main one is ignored by settings.
    SimWindow& other = sim.open_window("other");
    EXPECT_TRUE(sim.menus().activate("settings"));
    EXPECT_TRUE(other.calls.empty());
    EXPECT_TRUE(other.scripts.empty());
}

// Ids that no handler acts on here (a mail action needs a backend page): the
// window and the loop are left alone.
TEST_F(AppMenus, OtherIdsTouchNeitherTheWindowNorTheLoop) {
    build_both();
    SimWindow& window = sim.open_window();
    // Near-misses of real ids: wrong case, a trailing space, the bare prefix, an empty id.
    for (const char* id : {"mail:", "mail:reply", "mail", "Settings", "quit ", "", "mail:settings"}) {
        MenuEvent event{id};
        handle_menu_event(app, event);
        handle_mail_menu_event(app, event);
    }
    EXPECT_EQ(sim.platform.run_until_idle(), 0u);
    EXPECT_TRUE(window.calls.empty());
    EXPECT_TRUE(window.scripts.empty());
    EXPECT_FALSE(sim.platform.ended());
}

TEST(MailActionOf, TakesWhatFollowsTheMailPrefix) {
    struct Case {
        const char* id;
        std::optional<std::string_view> action;
    } cases[] = {
        {"mail:reply-all", "reply-all"}, {"mail:", ""},           {"mail", std::nullopt}, {"Mail:reply", std::nullopt},
        {"xmail:reply", std::nullopt},   {"mail:Reply", "Reply"},
    };
    // The prefix must be exactly "mail:" in lower case at the start; what follows comes back
    // unchanged, even when empty.
    for (const Case& c : cases) EXPECT_EQ(mail_action_of(c.id), c.action) << c.id;
}

TEST_F(AppMenus, QuitEndsTheApplicationWithStatusZeroThroughTheExitEvent) {
    build_both();
    // Posted so the activation happens inside run, where the quit can end the loop.
    sim.platform.post([&] { EXPECT_TRUE(sim.menus().activate("quit")); });
    ::testing::internal::CaptureStderr();
    int code = sim.app().run(handle_run_event);
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(said, "Velmorant is quitting\n");
    // The shell keeps the quit in an atomic flag, read here with load().
    EXPECT_TRUE(app.state<Shell>().quitting.load());
}

TEST_F(AppMenus, ARefusedStatusItemOrMenuBarFailsTheSetup) {
    sim.menus().fail_status_item = true;
    ::testing::internal::CaptureStderr();
    auto setup = finish_setup_app(app);
    ::testing::internal::GetCapturedStderr();
    // The status item is refused before the menu bar is built, so no bar gets installed.
    ASSERT_FALSE(setup);
    EXPECT_EQ(setup.error(), "the simulated desktop refused the status item");
    EXPECT_FALSE(sim.menus().menu_bar);

    // build_app_menu on its own reports the menu bar's refusal.
    sim.menus().fail_menu_bar = true;
    auto built = build_app_menu(app);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), "the simulated desktop refused the menu bar");
}

}  // namespace
}  // namespace velmorant
