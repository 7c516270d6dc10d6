// The start and failure page speaks of the Linux desktop: nothing a user
// reads there names a Mac, its Dock, its settings or its menu bar.

#include "config/app_context.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string_view>

namespace velmorant {
namespace {

// What the browser shows of an HTML source: the text outside tags and
// scripts, white space folded.
std::string displayed(std::string_view html) {
    std::string text;
    while (!html.empty()) {
        if (html.starts_with("<script")) {
            size_t end = html.find("</script>");
            html.remove_prefix(end == std::string_view::npos ? html.size() : end + 9);
        } else if (html.front() == '<') {
            size_t end = html.find('>');
            html.remove_prefix(end == std::string_view::npos ? html.size() : end + 1);
            text += ' ';
        } else {
            bool space = std::isspace(static_cast<unsigned char>(html.front()));
            if (!space || (!text.empty() && text.back() != ' ')) text += space ? ' ' : html.front();
            html.remove_prefix(1);
        }
    }
    return text;
}

// Whether `word` stands in `text` as a word of its own.
bool has_word(std::string_view text, std::string_view word) {
    auto letter = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        bool starts = at == 0 || !letter(text[at - 1]);
        bool ends = at + word.size() == text.size() || !letter(text[at + word.size()]);
        if (starts && ends) return true;
    }
    return false;
}

// The page shows in the window, whose Ctrl+Q quits on every desktop; a
// status-bar icon may not be there at all.
TEST(ShellTexts, TheFailurePageNamesOnlyLinuxPlaces) {
    AppContext context = build_app_context();
    std::string shown = displayed(context.page_files->serve("/index.html").body);
    EXPECT_NE(shown.find("Your mail is not affected. If this keeps happening, quit Velmorant with Ctrl+Q and open it "
                         "again."),
              std::string::npos)
        << shown;
    EXPECT_EQ(shown.find("icon"), std::string::npos) << shown;
    std::string script = context.page_files->serve("/shell.js").body;
    for (const std::string& text : {shown, script}) {
        for (const char* mac_only : {"Mac", "macOS", "Dock", "System Settings", "System Preferences", "disk image",
                                     "Applications folder", "menu bar", "Finder"}) {
            EXPECT_FALSE(has_word(text, mac_only)) << mac_only << " in " << text.substr(0, 80);
        }
    }
}

}  // namespace
}  // namespace velmorant
