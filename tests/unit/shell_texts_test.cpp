// The start and failure page speaks of the Linux desktop: nothing a user
// reads there names a Mac, its Dock, its settings or its menu bar.

#include "config/app_context.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace velmorant {
namespace {

// What the browser shows of an HTML source: tags gone, white space folded.
std::string displayed(std::string html) {
    html = std::regex_replace(html, std::regex("<script[^]*?</script>|<style[^]*?</style>|<[^>]*>"), " ");
    return std::regex_replace(html, std::regex("\\s+"), " ");
}

TEST(ShellTexts, TheFailurePageNamesOnlyLinuxPlaces) {
    AppContext context = build_app_context();
    auto page = context.page_files->serve("/index.html");
    std::string shown = displayed(std::string(page.body.begin(), page.body.end()));
    EXPECT_NE(shown.find("Your mail is not affected. If this keeps happening, quit Velmorant from its icon in the "
                         "status area and open it again."),
              std::string::npos)
        << shown;
    for (const char* path : {"/index.html", "/shell.js"}) {
        auto file = context.page_files->serve(path);
        std::string text = path == std::string("/index.html") ? shown : std::string(file.body.begin(), file.body.end());
        for (const char* mac_only : {"\\bMac\\b", "\\bmacOS\\b", "\\bDock\\b", "System Settings", "System Preferences",
                                     "disk image", "Applications folder", "menu bar", "Finder"}) {
            EXPECT_FALSE(std::regex_search(text, std::regex(mac_only))) << path << ": " << mac_only;
        }
    }
}

}  // namespace
}  // namespace velmorant
