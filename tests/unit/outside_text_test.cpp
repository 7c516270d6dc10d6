#include "base/outside_text.hpp"

#include <gtest/gtest.h>

namespace velmorant {
namespace {

TEST(OutsideText, LeavesNoControlOrBidiCharacterAndCutsOnACharacter) {
    struct Case {
        std::string text;
        size_t limit;
        bool lines;
        std::string shown;
    } cases[] = {
        {"plain words", 300, false, "plain words"},
        // A forged second log line, a terminal's escape, C1 controls.
        {"a.app\nVelmorant 9.9 is in place\x1b[2J\u0085\x7f", 300, false, "a.appVelmorant 9.9 is in place[2J"},
        {"notes\r\nsecond line", 300, true, "notes\nsecond line"},
        // Overrides, embeddings, isolates and marks that reorder a line.
        {"gpj.\u202Eexe \u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069\u200E\u200F\u061Cend", 300, false,
         "gpj.exe end"},
        {"invalid \xff byte", 300, false, "invalid \uFFFD byte"},
        {std::string(60000, 'a'), 10, false, "aaaaaaaaaa…"},
        // Never half a character: "é" is two bytes.
        {"abcé", 4, false, "abc…"},
    };
    for (const Case& c : cases) EXPECT_EQ(outside_text(c.text, c.limit, c.lines), c.shown) << c.text.substr(0, 40);
}

}  // namespace
}  // namespace velmorant
