/*
 * Tests read_told, which turns one line of backend output into a Told message or nothing. A
 * message is either an object whose "velmorant" member names the tag, or an array with the tag
 * first and every field after it in fixed order. The tests pin down which members are required or
 * defaulted, which values are refused, that the line must hold exactly one JSON value, and the
 * 127-level nesting limit. The name lookups for tags and News fields are checked at the end.
 */
#include "app/backend_messages.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmorant {
namespace {

// A complete News object's members, with the tag left to the caller.
const std::string news_members =
    R"("project":7,"message":42,"title":"Ines Halvorsen","icon":"IH","person":true,"colour":"#d9822b",)"
    R"("line":"Lunch on Thursday?","from":"ines@halvorsen.test","about":"Hi!","count":3,"open":"Open")";

News sample_news() {
    // Fields follow News's order: project, message, title, icon, person, colour, line, from,
    // about, count, open. The values match news_members one for one.
    return News{7, 42,    "Ines Halvorsen", "IH", true, "#d9822b", "Lunch on Thursday?", "ines@halvorsen.test", "Hi!",
                3, "Open"};
}

// Copies the sample and applies one change. As a plain function pointer, it accepts only lambdas
// without captures.
News news_with(void (*change)(News&)) {
    News news = sample_news();
    change(news);
    return news;
}

// `levels` arrays nested inside each other: "[[…]]".
std::string nested(size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

struct Case {
    std::string line;
    std::optional<Told> expected;
};

// Presence is compared first, and values only when both sides have one, so a line wrongly accepted
// or refused fails just once.
void expect_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        std::optional<Told> told = read_told(c.line);
        EXPECT_EQ(told.has_value(), c.expected.has_value()) << c.line;
        if (told && c.expected) {
            EXPECT_TRUE(*told == *c.expected) << c.line;
        }
    }
}

TEST(ReadTold, EveryVariantInBothForms) {
    expect_cases({
        {R"({"velmorant":"ready","origin":"http://127.0.0.1:5000","signIn":"http://127.0.0.1:5000/sign-in"})",
         told::Ready{"http://127.0.0.1:5000", "http://127.0.0.1:5000/sign-in"}},
        {R"(["ready","http://127.0.0.1:5000","http://127.0.0.1:5000/sign-in"])",
         told::Ready{"http://127.0.0.1:5000", "http://127.0.0.1:5000/sign-in"}},
        {R"({"velmorant":"open","url":"http://127.0.0.1:5000/?view=mail&mail=3"})",
         told::Open{"http://127.0.0.1:5000/?view=mail&mail=3"}},
        {R"(["open","http://x.test/"])", told::Open{"http://x.test/"}},
        {R"({"velmorant":"failed","error":"The disk is full."})", told::Failed{"The disk is full."}},
        {R"(["failed","The disk is full."])", told::Failed{"The disk is full."}},
        {R"({"velmorant":"placed",)" + news_members + "}", told::Placed{sample_news()}},
        {R"({"velmorant":"notify",)" + news_members + "}", told::Notify{sample_news()}},
        {R"(["placed",7,42,"Ines Halvorsen","IH",true,"#d9822b","Lunch on Thursday?","ines@halvorsen.test","Hi!",3,"Open"])",
         told::Placed{sample_news()}},
        {R"(["notify",null,42,"Ines Halvorsen","IH",true,"#d9822b","Lunch on Thursday?","ines@halvorsen.test","Hi!",3,"Open"])",
         told::Notify{news_with([](News& n) { n.project.reset(); })}},
        {R"({"velmorant":"unread","count":3})", told::Unread{3}},
        {R"(["unread",3])", told::Unread{3}},
    });
}

TEST(ReadTold, ObjectMembers) {
    expect_cases({
        // The tag may stand anywhere.
        {R"({"count":3,"velmorant":"unread"})", told::Unread{3}},
        {R"({"title":"Ines Halvorsen","velmorant":"notify",)" + news_members.substr(news_members.find("\"icon\"")) +
             R"(,"project":7,"message":42})",
         told::Notify{sample_news()}},
        // Other keys are ignored whatever they hold, repeated or not.
        {R"({"velmorant":"unread","extra":{"a":[1,{"b":null}],"c":-1.5e3},"count":0,"x":1,"x":"two"})",
         told::Unread{0}},
        {R"({"velmorant":"failed","error":"e","url":"u","count":1})", told::Failed{"e"}},
        // A field given twice, or the tag given twice, is refused.
        {R"({"velmorant":"unread","count":1,"count":1})", std::nullopt},
        {R"({"velmorant":"unread","velmorant":"unread","count":1})", std::nullopt},
        {R"({"velmorant":"placed",)" + news_members + R"(,"title":"again"})", std::nullopt},
        // Missing fields.
        {R"({"velmorant":"unread"})", std::nullopt},
        {R"({"velmorant":"ready","origin":"http://a.test/"})", std::nullopt},
        {R"({"count":1})", std::nullopt},
        // A News without "from" and "about" has them empty; without a project
        // it has none; other fields are required.
        {R"({"velmorant":"placed","project":null,"message":42,"title":"Ines Halvorsen","icon":"IH","person":true,)"
         R"("colour":"#d9822b","line":"Lunch on Thursday?","count":3,"open":"Open"})",
         told::Placed{news_with([](News& n) {
             // In the object form, a project that is null or missing becomes none, and a missing
             // from or about becomes empty text. Missing message, as the next case shows, is
             // refused.
             n.project.reset();
             n.from.clear();
             n.about.clear();
         })}},
        {R"({"velmorant":"placed","message":42,"title":"Ines Halvorsen","icon":"IH","person":true,)"
         R"("colour":"#d9822b","line":"Lunch on Thursday?","from":"ines@halvorsen.test","about":"Hi!","count":3,"open":"Open"})",
         told::Placed{news_with([](News& n) { n.project.reset(); })}},
        {R"({"velmorant":"placed","project":7,"title":"Ines Halvorsen","icon":"IH","person":true,)"
         R"("colour":"#d9822b","line":"Lunch on Thursday?","count":3,"open":"Open"})",
         std::nullopt},
        // Only the outermost object is the message.
        {R"({"x":{"velmorant":"unread","count":1}})", std::nullopt},
    });
}

// The array must hold exactly the tag plus every field, with no defaults. For News that means 12
// elements, so 11 and 13 are both refused.
TEST(ReadTold, ArrayElements) {
    expect_cases({
        {R"([])", std::nullopt},
        {R"(["unread"])", std::nullopt},
        {R"(["unread",1,2])", std::nullopt},
        {R"([1,"unread"])", std::nullopt},
        {R"([["unread"],1])", std::nullopt},
        // A News needs all eleven: "from" and "about" have no default here.
        {R"(["placed",7,42,"Ines Halvorsen","IH",true,"#d9822b","Lunch on Thursday?",3,"Open"])", std::nullopt},
        {R"(["placed",7,42,"Ines Halvorsen","IH",true,"#d9822b","Lunch on Thursday?","a","b",3,"Open",1])",
         std::nullopt},
    });
}

// The tag must be a string that matches a known name exactly, with no change of case and no
// padding.
TEST(ReadTold, Tags) {
    expect_cases({
        {R"({"velmorant":"Ready","origin":"a","signIn":"b"})", std::nullopt},
        {R"({"velmorant":"UNREAD","count":1})", std::nullopt},
        {R"({"velmorant":"quit"})", std::nullopt},
        {R"({"velmorant":1,"count":1})", std::nullopt},
        {R"({"velmorant":null,"count":1})", std::nullopt},
        {R"({"velmorant":["unread"],"count":1})", std::nullopt},
        {R"({"velmorant":"unread ","count":1})", std::nullopt},
    });
}

TEST(ReadTold, ValueRules) {
    // count accepts the full unsigned 64-bit range, up to 18446744073709551615. News count stops
    // at 4294967295. Only plain non-negative integers pass: a sign (even "-0"), a fraction, an
    // exponent, a leading zero, quotes, null and true are all refused.
    auto unread = [](const std::string& count) { return R"({"velmorant":"unread","count":)" + count + "}"; };
    auto news_count = [](const std::string& count) {
        return R"(["notify",1,2,"t","i",false,"#000000","l","f","a",)" + count + R"(,"o"])";
    };
    // Builds the Notify that news_count's line should give, with only project and count varying.
    auto news_of = [](std::optional<uint64_t> project, uint32_t count) {
        return told::Notify{News{project, 2, "t", "i", false, "#000000", "l", "f", "a", count, "o"}};
    };
    expect_cases({
        {unread("0"), told::Unread{0}},
        {unread("18446744073709551615"), told::Unread{18446744073709551615u}},
        {unread("18446744073709551616"), std::nullopt},
        {unread("-1"), std::nullopt},
        {unread("-0"), std::nullopt},
        {unread("1.0"), std::nullopt},
        {unread("1e3"), std::nullopt},
        {unread("1E3"), std::nullopt},
        {unread("\"3\""), std::nullopt},
        {unread("null"), std::nullopt},
        {unread("true"), std::nullopt},
        {unread("01"), std::nullopt},
        {news_count("4294967295"), news_of(1, 4294967295u)},
        {news_count("4294967296"), std::nullopt},
        // project: null and 0 are fine, a sign or a text is not.
        {R"(["notify",0,2,"t","i",false,"#000000","l","f","a",5,"o"])", news_of(0, 5)},
        {R"(["notify",null,2,"t","i",false,"#000000","l","f","a",5,"o"])", news_of(std::nullopt, 5)},
        {R"(["notify",-7,2,"t","i",false,"#000000","l","f","a",5,"o"])", std::nullopt},
        {R"(["notify","7",2,"t","i",false,"#000000","l","f","a",5,"o"])", std::nullopt},
        {R"(["notify",18446744073709551615,18446744073709551615,"t","i",false,"#000000","l","f","a",5,"o"])",
         told::Notify{
             News{18446744073709551615u, 18446744073709551615u, "t", "i", false, "#000000", "l", "f", "a", 5, "o"}}},
        // person takes true or false only.
        {R"(["notify",1,2,"t","i","true","#000000","l","f","a",5,"o"])", std::nullopt},
        {R"(["notify",1,2,"t","i",1,"#000000","l","f","a",5,"o"])", std::nullopt},
        // Texts are strings only, with escapes decoded; the colour may be any text.
        {R"({"velmorant":"failed","error":null})", std::nullopt},
        {R"({"velmorant":"failed","error":42})", std::nullopt},
        {R"({"velmorant":"failed","error":"a\"b\u00e9\n\ud83d\ude00"})",
         told::Failed{"a\"b\xc3\xa9\n\xf0\x9f\x98\x80"}},
        {R"(["notify",1,2,"t","i",false,"red","l","f","a",5,"o"])",
         told::Notify{News{1, 2, "t", "i", false, "red", "l", "f", "a", 5, "o"}}},
        {R"(["notify",1,2,"t","i",false,null,"l","f","a",5,"o"])", std::nullopt},
    });
}

// The line must be exactly one JSON value, and it must be an object or array. Space, tab, CR and
// LF may surround it. Trailing text, a second value, a trailing comma, comments, single quotes,
// raw control characters in strings and invalid UTF-8 are refused.
TEST(ReadTold, WholeLineOfJson) {
    expect_cases({
        {"", std::nullopt},
        {"    ", std::nullopt},
        {"Listening on port 5000", std::nullopt},
        {R"({"velmorant":"unread","count":1} trailing)", std::nullopt},
        {R"({"velmorant":"unread","count":1}{"velmorant":"unread","count":2})", std::nullopt},
        {R"({"velmorant":"unread","count":1,})", std::nullopt},
        {R"({"velmorant":"unread","count":1} // note)", std::nullopt},
        {R"({'velmorant':'unread','count':1})", std::nullopt},
        {" \t{\"velmorant\":\"unread\",\"count\":1}\r\n ", told::Unread{1}},
        {"\"unread\"", std::nullopt},
        {"3", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"{\"velmorant\":\"failed\",\"error\":\"\xff\"}", std::nullopt},
        {"{\"velmorant\":\"failed\",\"error\":\"tab\there\"}", std::nullopt},
        // A byte order mark is no JSON whitespace, nor is a NUL byte.
        {"\xEF\xBB\xBF{\"velmorant\":\"unread\",\"count\":1}", std::nullopt},
        {std::string("{\"velmorant\":\"unread\",\"count\":3}\0more", 37), std::nullopt},
        {std::string("{\"velmorant\":\"unread\",\"count\":3}\0", 33), std::nullopt},
        {std::string("{\"velmorant\":\"failed\",\"error\":\"a\0b\"}", 36), std::nullopt},
    });
}

TEST(ReadTold, NestsAtMost127Levels) {
    // The message object is level 1, so 126 nested arrays inside "deep" make 127 levels, which are
    // accepted, and 127 arrays make 128, which are refused. A depth of 100000 must be refused as
    // well.
    auto with_member = [](size_t inner_levels) {
        return R"({"velmorant":"unread","count":1,"deep":)" + nested(inner_levels) + "}";
    };
    expect_cases({
        {with_member(126), told::Unread{1}},  // 127 levels with the message
        {with_member(127), std::nullopt},
        {with_member(100000), std::nullopt},
    });
    // One outer object, 125 {"a": links and the innermost {} make 127 levels, showing that objects
    // count toward the limit just as arrays do.
    std::string object_chain = R"({"velmorant":"unread","count":1,"deep":)";
    for (int i = 0; i < 125; ++i) object_chain += R"({"a":)";
    object_chain += "{}" + std::string(125, '}') + "}";
    expect_cases({{object_chain, told::Unread{1}}});
}

TEST(ReadTold, NamesOfTagsAndNewsFields) {
    // Tag names match exactly. news_field_from_name gives the field's position in News order
    // (project 0, about 8, open 10), and the tag key is not a field.
    EXPECT_EQ(told_variant_from_name("ready"), ToldTag::Ready);
    EXPECT_EQ(told_variant_from_name("unread"), ToldTag::Unread);
    EXPECT_EQ(told_variant_from_name("Unread"), std::nullopt);
    EXPECT_EQ(told_variant_from_name(""), std::nullopt);
    EXPECT_EQ(news_field_from_name("project"), 0u);
    EXPECT_EQ(news_field_from_name("about"), 8u);
    EXPECT_EQ(news_field_from_name("open"), 10u);
    EXPECT_EQ(news_field_from_name("velmorant"), std::nullopt);
    EXPECT_EQ(news_field_from_name("Title"), std::nullopt);
}

}  // namespace
}  // namespace velmorant
