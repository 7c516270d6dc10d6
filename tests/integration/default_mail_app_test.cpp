/*
 * Tests for becoming the mailto handler, run against a throwaway desktop. TemporaryDesktop points
 * the XDG folders and HOME at a temporary folder and writes bundles, desktop entries and
 * mimeapps.list there, so our code and the real xdg-mime, xdg-open and gio read the same files.
 * mail_app_state answers true, false or nullopt for whether the chosen mailto handler runs the
 * given bundle's program. make_mail_app_default rejects bad places at once and hands the writing
 * to a starter, which Workers runs on threads of their own. Because that work ends later, results
 * are polled with within, and failures that are only logged are awaited through CapturedLog.
 */
#include "app/default_mail_app.hpp"
#include "app/desktop_entry.hpp"
#include "base/bundle.hpp"
#include "base/child_process.hpp"
#include "base/program_search.hpp"
#include "config/app_context.hpp"
#include "process_fixture.hpp"
#include "scoped_environment.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace velmorant {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads the whole file as bytes; a file that does not exist yet reads as an empty string, which
// lets polling callers start before it is written.
std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, const std::string& text, bool executable = false) {
    // Missing parent folders are created first; executable adds owner read, write and execute to
    // whatever permissions the file already has.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    if (executable) fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

// The condition is checked before any sleep, so one already true costs nothing; after that it is
// retried every 20 ms, and false comes only once the deadline has passed with the condition still
// false.
bool within(std::chrono::milliseconds timeout, const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A desktop of its own in a temporary folder: the user's and the system's
// data and configuration folders, seen by us and by xdg-mime alike.
class TemporaryDesktop {
public:
    TemporaryDesktop() {
        // Each folder of the desktop lives under root: "data" and "config" are the user's,
        // "system" and "system-config" the system's, and HOME is "home".
        environment.set("XDG_DATA_HOME", at("data"));
        environment.set("XDG_DATA_DIRS", at("system"));
        environment.set("XDG_CONFIG_HOME", at("config"));
        environment.set("XDG_CONFIG_DIRS", at("system-config"));
        environment.set("HOME", at("home"));
        // A generic desktop name, with the KDE and menu-prefix variables unset, so these variables
        // from the session running the tests do not carry over into the tools.
        environment.set("XDG_CURRENT_DESKTOP", "X-Generic");
        environment.set("KDE_SESSION_VERSION", std::nullopt);
        environment.set("XDG_MENU_PREFIX", std::nullopt);
    }

    std::string at(const std::string& relative) const { return (fs::path(root.path()) / relative).string(); }

    // A bundle with a program in it; answers the program's path.
    fs::path bundle(const std::string& relative) const {
        // Mirrors a bundle's layout, Contents/MacOS/velmorant, holding a runnable script that
        // exits 0.
        fs::path program = fs::path(at(relative)) / "Contents/MacOS/velmorant";
        write_file(program, "#!/bin/sh\nexit 0\n", true);
        return program;
    }

    // An entry that handles mailto: links, under `folder`'s applications.
    void entry(const std::string& folder, const std::string& file, const std::string& exec) const {
        // `file` may contain a subfolder; the test at 763 registers "acme/mail.desktop" and
        // chooses it by the id "acme-mail.desktop".
        write_file(fs::path(at(folder)) / "applications" / file, "[Desktop Entry]\nType=Application\nName=Mail\nExec=" +
                                                                     exec + "\nMimeType=x-scheme-handler/mailto;\n");
    }

    void choose_default(const std::string& id) const {
        // Overwrites the user's mimeapps.list, so only the latest choice stands.
        write_file(fs::path(at("config")) / "mimeapps.list",
                   "[Default Applications]\nx-scheme-handler/mailto=" + id + "\n");
    }

    // Declared before environment, so the folder still exists while the variables pointing into it
    // are in force.
    testing::TempFolder root;
    testing::ScopedEnvironment environment;
};

// Standard error goes to a file while it lives, so a test can read the log.
class CapturedLog {
public:
    // folder_ is declared before file_, so the folder exists when file_ is built; saved_ keeps the
    // real stderr to put back.
    CapturedLog() : file_((fs::path(folder_.path()) / "stderr").string()), saved_(::dup(STDERR_FILENO)) {
        // Close-on-exec keeps this extra descriptor out of spawned children; the copy made by dup2
        // onto stderr does not carry the flag, so children still write their errors into the log.
        int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~CapturedLog() {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }

    bool shows_within(const std::string& line, std::chrono::milliseconds timeout) const {
        // Matches the text as a whole line, with its newline, anywhere in the log.
        return within(timeout, [&] { return read_file(file_).find(line + "\n") != std::string::npos; });
    }

private:
    testing::TempFolder folder_;
    std::string file_;
    int saved_;
};

std::optional<bool> state_of(const fs::path& program) { return mail_app_state(bundle_of(program)); }

// Runs the registration's work as the application does, on a thread of its
// own; the threads end with the object, before the desktop they write to.
class Workers {
public:
    // The returned starter captures this, so the Workers object must outlive every call; each
    // piece of work gets a jthread, and all are joined when the vector is destroyed.
    std::function<void(std::function<void()>)> starter() {
        return [this](std::function<void()> work) { threads_.emplace_back(std::move(work)); };
    }

private:
    std::vector<std::jthread> threads_;
};

TEST(MailAppState, AnswersWhetherTheMailtoHandlerIsThisBundle) {
    struct Case {
        std::string name;
        std::function<void(TemporaryDesktop&, const fs::path& own)> set_up;
        std::optional<bool> state;
    } cases[] = {
        {"this bundle, among the user's entries",
         [](TemporaryDesktop& desktop, const fs::path& own) {
             desktop.entry("data", "velmorant-mail.desktop", own.string() + " %u");
             desktop.choose_default("velmorant-mail.desktop");
         },
         true},
        {"this bundle, in a vendor folder of the system's entries",
         [](TemporaryDesktop& desktop, const fs::path& own) {
             desktop.entry("system", "acme/mail.desktop", own.string() + " %u");
             desktop.choose_default("acme-mail.desktop");
         },
         true},
        {"another copy of the bundle",
         [](TemporaryDesktop& desktop, const fs::path&) {
             fs::path other = desktop.bundle("elsewhere/Velmorant.app");
             desktop.entry("data", "other.desktop", other.string() + " %u");
             desktop.choose_default("other.desktop");
         },
         false},
        {"a program outside any bundle",
         [](TemporaryDesktop& desktop, const fs::path&) {
             desktop.entry("system", "shell-mail.desktop", "sh -c true %u");
             desktop.choose_default("shell-mail.desktop");
         },
         false},
        {"no handler at all", [](TemporaryDesktop&, const fs::path&) {}, std::nullopt},
        {"a handler whose program is gone",
         [](TemporaryDesktop& desktop, const fs::path&) {
             desktop.entry("data", "gone.desktop", "/nonexistent/Gone.app/Contents/MacOS/gone %u");
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        TemporaryDesktop desktop;
        fs::path own = desktop.bundle("Applications/Velmorant.app");
        // Every case starts from a fresh desktop that already holds this bundle, so only set_up
        // differs between them.
        c.set_up(desktop, own);
        EXPECT_EQ(state_of(own), c.state) << c.name;
    }
}

TEST(MailAppState, IsNoneOutsideABundleWithoutAskingTheDesktop) {
    TemporaryDesktop desktop;
    // With PATH leading nowhere, no desktop tool could be run, so the nullopt must come from the
    // missing bundle alone.
    desktop.environment.set("PATH", "/nonexistent");
    EXPECT_EQ(mail_app_state(std::nullopt), std::nullopt);
}

TEST(MakeMailAppDefault, FailsOutsideABundleOrOnAPathThatIsNoText) {
    TemporaryDesktop desktop;
    Workers workers;
    auto on_a_thread = workers.starter();
    AppConfig config = build_app_context().config;
    fs::path plain = desktop.at("build/velmorant");
    // Three early refusals: a path outside any bundle, a path with the byte 0xff that is not valid
    // text, and a bundle under a folder whose name contains '%'.
    EXPECT_EQ(make_mail_app_default(config, plain, on_a_thread), std::unexpected(std::string(not_an_app_error)));
    EXPECT_EQ(make_mail_app_default(config, "/opt/V\xff.app/Contents/MacOS/velmorant", on_a_thread),
              std::unexpected(std::string(unreadable_place_error)));
    // Registered, the desktop would refuse to start it.
    EXPECT_EQ(make_mail_app_default(config, desktop.bundle("My Apps 100%/Velmorant.app"), on_a_thread),
              std::unexpected(std::string(unrunnable_place_error)));
    std::this_thread::sleep_for(100ms);  // time enough for a wrongly started registration to write
    // None of the refusals may have written into the desktop's applications folder.
    EXPECT_FALSE(fs::exists(desktop.at("data/applications")));
}

TEST(MakeMailAppDefault, WritesAnEntryForTheBundleThatXdgMimeThenAnswers) {
    AppConfig config = build_app_context().config;
    for (std::string place : {"Applications/Velmorant.app", "My Apps (2)/Velmorant.app"}) {
        TemporaryDesktop desktop;
        Workers workers;
        auto on_a_thread = workers.starter();
        fs::path own = desktop.bundle(place);
        fs::path other = desktop.bundle("elsewhere/Velmorant.app");
        // Nothing names a mailto handler yet, so the state starts unknown.
        ASSERT_EQ(state_of(own), std::nullopt) << place;

        ASSERT_TRUE(make_mail_app_default(config, own, on_a_thread)) << place;
        // Registration finishes on a worker thread, so the state is polled for up to ten seconds.
        EXPECT_TRUE(within(10s, [&] { return state_of(own) == true; })) << place;
        // A path that Exec must quote is named through a link without
        // spaces, which xdg-open's own reading of Exec needs.
        std::string program =
            place.find(' ') == std::string::npos ? own.string() : desktop.at("data/velmorant/bin/velmorant");
        if (program != own.string()) {
            EXPECT_EQ(fs::read_symlink(program), own) << place;
        }
        // The entry's file name is the application id with ".desktop" appended, and TryExec and
        // Exec name the same program.
        EXPECT_EQ(read_file(desktop.at("data/applications/app.velmorant.desktop.desktop")),
                  "[Desktop Entry]\n"
                  "Type=Application\n"
                  "Name=Velmorant\n"
                  "Icon=app.velmorant.desktop\n"
                  "TryExec=" +
                      program +
                      "\n"
                      "Exec=" +
                      program +
                      " %u\n"
                      "Terminal=false\n"
                      "Categories=Network;Email;\n"
                      "MimeType=x-scheme-handler/mailto;\n"
                      "StartupWMClass=app.velmorant.desktop\n")
            << place;
        // The icon theme finds the entry's icon among the user's icons, in
        // the sizes task bars ask for.
        for (std::string size : {"32x32", "128x128", "256x256"}) {
            std::string icon = read_file(desktop.at("data/icons/hicolor/" + size + "/apps/app.velmorant.desktop.png"));
            // The first eight bytes must be the PNG file signature.
            EXPECT_EQ(icon.substr(0, 8), "\x89PNG\r\n\x1a\n") << place << " " << size;
        }
        // The other copy of the bundle now answers false, since the handler runs a different
        // program.
        EXPECT_EQ(state_of(other), false) << place;
        EXPECT_NE(
            read_file(desktop.at("config/mimeapps.list")).find("x-scheme-handler/mailto=app.velmorant.desktop.desktop"),
            std::string::npos);
    }
}

// Both ways a desktop opens a link reach the bundle's program, also when
// its path holds a space: gio reads Exec by the rules, xdg-open on a
// desktop it does not know splits Exec at every space.
TEST(MakeMailAppDefault, XdgOpenAndGioOpenStartTheProgramFromAFolderWithASpace) {
    AppConfig config = build_app_context().config;
    TemporaryDesktop desktop;
    Workers workers;
    auto on_a_thread = workers.starter();
    fs::path own = desktop.bundle("My Apps/Velmorant.app");
    fs::path opened = desktop.at("opened.txt");
    // The bundle's program is replaced by a script that appends each argument, one per line, to
    // opened.txt, so a launch can be seen.
    write_file(own, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + opened.string() + "'\n", true);
    ASSERT_TRUE(make_mail_app_default(config, own, on_a_thread));
    ASSERT_TRUE(within(10s, [&] { return state_of(own) == true; }));
    std::string expected;
    for (std::string opener : {"/usr/bin/xdg-open", "/usr/bin/gio"}) {
        // An opener that is not installed is skipped; expected grows only for the ones that ran.
        if (!fs::exists(opener)) continue;
        std::string url = "mailto:someone@example.com?subject=" + fs::path(opener).filename().string();
        std::vector<std::string> args{url};
        // gio opens a link through its "open" subcommand, while xdg-open takes the link alone.
        if (opener.ends_with("gio")) args.insert(args.begin(), "open");
        auto child = spawn_process({.program = opener,
                                    .args = args,
                                    .env = {{"DISPLAY", ":99"}},
                                    .pipe_stdin = false,
                                    .pipe_stdout = false,
                                    .pipe_stderr = false});
        ASSERT_TRUE(child) << opener;
        auto status = child->wait();
        ASSERT_TRUE(status);
        // A raw status of 0 means the opener exited normally with code 0.
        EXPECT_EQ(*status, 0) << opener;
        expected += url + "\n";
        // The program runs apart from the opener, so the file is polled until it holds every link
        // opened so far.
        EXPECT_TRUE(within(10s, [&] { return read_file(opened) == expected; })) << opener << ": " << read_file(opened);
    }
}

TEST(MakeMailAppDefault, SucceedsAtOnceAndOnlyLogsWhatGoesWrongLater) {
    AppConfig config = build_app_context().config;
    auto real_xdg_mime = find_program("xdg-mime");
    ASSERT_TRUE(real_xdg_mime);
    struct Case {
        std::string name;
        std::string xdg_mime;  // the script that stands in for xdg-mime; empty: none at all
        std::string line;
    } cases[] = {
        {"the desktop refuses",
         "#!/bin/sh\n[ \"$1\" = default ] || exec " + real_xdg_mime->string() +
             " \"$@\"\necho 'xdg-mime: no, thank you' >&2\nexit 4\n",
         "Velmorant could not become the mail app: xdg-mime ended with status 4: xdg-mime: no, thank you"},
        {"the tool is missing", "", "Velmorant could not become the mail app: xdg-mime is not installed"},
    };
    for (const Case& c : cases) {
        TemporaryDesktop desktop;
        Workers workers;
        auto on_a_thread = workers.starter();
        fs::path own = desktop.bundle("Applications/Velmorant.app");
        desktop.entry("data", "other.desktop", desktop.bundle("elsewhere/Velmorant.app").string() + " %u");
        desktop.choose_default("other.desktop");
        fs::path tools = desktop.at("tools");
        fs::create_directories(tools);
        // An empty script means no xdg-mime at all, and PATH then holds only the empty tools
        // folder.
        if (!c.xdg_mime.empty()) write_file(tools / "xdg-mime", c.xdg_mime, true);
        // The tools xdg-mime needs stay where they are.
        desktop.environment.set("PATH", tools.string() + (c.xdg_mime.empty() ? "" : ":/usr/bin:/bin"));

        CapturedLog log;
        // The call succeeds at once even though the work behind it fails; only the log records the
        // failure.
        EXPECT_TRUE(make_mail_app_default(config, own, on_a_thread)) << c.name;
        EXPECT_TRUE(log.shows_within(c.line, 10s)) << c.name;
        // The other copy stays the handler; without the tool nobody can tell,
        // and nothing is written for it.
        EXPECT_EQ(state_of(own), c.xdg_mime.empty() ? std::nullopt : std::optional(false)) << c.name;
        EXPECT_EQ(fs::exists(desktop.at("data/applications/app.velmorant.desktop.desktop")), !c.xdg_mime.empty())
            << c.name;
    }
}

TEST(DesktopEntry, ProgramsWrittenIntoExecAreFoundAgain) {
    testing::TempFolder folder;
    for (std::string name :
         {"plain", "My Apps/v", "100% $sure/\"v\"", "a\\b`c`/v", "tab\there/new\nline", "it's (#1)"}) {
        // The names hold spaces, '%', '$', quotes, backslashes, backticks, a tab, a newline and an
        // apostrophe, all of which Exec must quote.
        fs::path program = fs::path(folder.path()) / name;
        write_file(program, "#!/bin/sh\n", true);
        std::string entry = "[Desktop Entry]\nName=x\nExec=" + exec_argument(program.string()) + " %u\n";
        // Writing a program into Exec and reading it back must give the very same path.
        EXPECT_EQ(exec_program(entry), program) << entry;
    }
}

TEST(DesktopEntry, AnIdNamesAFileInsideTheApplicationFolders) {
    TemporaryDesktop desktop;
    desktop.entry("data", "acme/mail.desktop", "sh");
    desktop.entry("system", "acme-mail.desktop", "sh");
    desktop.entry("system", "other.desktop", "sh");
    // A desktop file placed outside any applications folder, which no id may reach.
    write_file(desktop.at("data/secret.desktop"), "[Desktop Entry]\nExec=sh\n");
    // The id maps a '-' to a subfolder, and the user's entry wins over the system's file of the
    // same id.
    EXPECT_EQ(find_desktop_entry("acme-mail.desktop"), fs::path(desktop.at("data/applications/acme/mail.desktop")));
    EXPECT_EQ(find_desktop_entry("other.desktop"), fs::path(desktop.at("system/applications/other.desktop")));
    // Ids that climb out of the folders, contain a slash or are empty, "..", or unknown all find
    // nothing.
    for (std::string id : {"../secret.desktop", "acme/mail.desktop", "", "..", "missing.desktop"}) {
        EXPECT_EQ(find_desktop_entry(id), std::nullopt) << id;
    }
}

}  // namespace
}  // namespace velmorant
