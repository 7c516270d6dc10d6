/*
 * Checks three helpers used when registering as the default mail application: comparing path text,
 * writing one argument into a desktop entry's Exec line, and finding the program that an entry's
 * Exec key runs. Each test loops over a table of inputs and prints the failing input.
 */
#include "app/default_mail_app.hpp"
#include "app/desktop_entry.hpp"

#include "../integration/scoped_environment.hpp"

#include <gtest/gtest.h>

namespace velmorant {
namespace {

using std::filesystem::path;

// Only trailing slashes are dropped before comparing, so "/" and "" both reduce to empty and
// match; case, "." segments, doubled inner slashes and a shorter name still differ.
TEST(SamePathText, IgnoresTrailingSlashesOnly) {
    struct Case {
        std::string a, b;
        bool same;
    } cases[] = {
        {"/Applications/X.app/", "/Applications/X.app", true},
        {"/Applications/X.app///", "/Applications/X.app/", true},
        {"/Applications/X.app", "/Applications/X.app", true},
        {"/", "", true},
        {"/Applications/X.app", "/applications/X.app", false},
        {"/Applications/X.app", "/Applications/./X.app", false},
        {"/Applications//X.app", "/Applications/X.app", false},
        {"/Applications/X.app", "/Applications/X.ap", false},
        // Invalid UTF-8 is compared as replacement characters.
        {"/A/\xff.app", "/A/\xfe.app", true},
        {"/A/\xff.app", "/A/\xef\xbf\xbd.app", true},
    };
    for (const Case& c : cases) EXPECT_EQ(same_path_text(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

// A plain path is written unchanged, but a space, quote, backslash, backtick, dollar, single
// quote, tab or newline quotes the whole argument. Inside quotes, quote, backslash, backtick and
// dollar get a backslash that is itself doubled, so `$` becomes `\\$`, while tab and newline
// become `\t` and `\n`. `%` is doubled to `%%` whether quoted or not.
TEST(ExecArgument, QuotesAndEscapesOnlyWhereTheFormatAsks) {
    struct Case {
        std::string argument, written;
    } cases[] = {
        {"/opt/Velmorant.app/Contents/MacOS/velmorant", "/opt/Velmorant.app/Contents/MacOS/velmorant"},
        {"/home/ana/My Apps/v", R"("/home/ana/My Apps/v")"},
        {"/a/100%/v", "/a/100%%/v"},
        {"/a/$HOME/v", R"("/a/\\$HOME/v")"},
        {R"(/a/"q"/v)", R"("/a/\\"q\\"/v")"},
        {R"(/a\b/v)", R"("/a\\\\b/v")"},
        {"/a/`x`/v", R"("/a/\\`x\\`/v")"},
        {"/a/b'c/v", R"("/a/b'c/v")"},
        {"/a/t\tab/v", R"("/a/t\tab/v")"},
        {"/a/n\nl/v", R"("/a/n\nl/v")"},
    };
    for (const Case& c : cases) EXPECT_EQ(exec_argument(c.argument), c.written) << c.argument;
}

// Only an Exec key under [Desktop Entry] counts; another group, TryExec, Executable, an empty
// value or an Exec before any group give nothing, while CRLF ends, spaces around '=' and a quoted
// program are accepted.
TEST(ExecProgram, FindsTheExecKeyOfTheDesktopEntryGroupOnly) {
    testing::ScopedEnvironment environment;
    // With "/nonexistent" first, the bare "sh" case must skip a missing folder and resolve to
    // /bin/sh.
    environment.set("PATH", "/nonexistent:/bin");
    struct Case {
        std::string text;
        std::optional<path> program;
    } cases[] = {
        {"[Desktop Entry]\nExec=/bin/sh -c x\n", path("/bin/sh")},
        {"# comment\n[Desktop Entry]\r\nName=x\r\nExec = /bin/sh %u\r\n", path("/bin/sh")},
        {"[Desktop Entry]\nExec=\"/bin/sh\" %u\n", path("/bin/sh")},
        {"[Desktop Entry]\nExec=sh %u\n", path("/bin/sh")},  // through PATH
        {"[Desktop Action new]\nExec=/bin/sh\n[Desktop Entry]\nName=x\n", std::nullopt},
        {"[Desktop Entry]\nTryExec=/bin/sh\nExecutable=/bin/sh\n", std::nullopt},
        {"[Desktop Entry]\nExec=\n", std::nullopt},
        {"Exec=/bin/sh\n", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(exec_program(c.text), c.program) << c.text;
}

}  // namespace
}  // namespace velmorant
