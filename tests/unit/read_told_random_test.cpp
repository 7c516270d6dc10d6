// A random driver for read_told: mutated message lines must never crash it
// (the sanitizer build runs this too), and whatever it accepts must read back
// the same after writing it out again in either form.

#include "app/backend_messages.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>
#include <string>
#include <vector>

namespace velmorant {
namespace {

// Fields in array-form order. An absent project is written as null.
nlohmann::json news_fields(const News& news) {
    return nlohmann::json::array({news.project ? nlohmann::json(*news.project) : nlohmann::json(nullptr), news.message,
                                  news.title, news.icon, news.person, news.colour, news.line, news.from, news.about,
                                  news.count, news.open});
}

// The message in the array form: the tag, then the fields in order.
nlohmann::json array_form(const Told& told) {
    // One overload per Told alternative. Each returns the tag followed by that message's fields in
    // order.
    struct Writer {
        nlohmann::json operator()(const told::Ready& m) { return {"ready", m.origin, m.sign_in}; }
        nlohmann::json operator()(const told::Open& m) { return {"open", m.url}; }
        nlohmann::json operator()(const told::Failed& m) { return {"failed", m.error}; }
        nlohmann::json operator()(const told::Unread& m) { return {"unread", m.count}; }
        nlohmann::json operator()(const told::Placed& m) { return tagged("placed", m.news); }
        nlohmann::json operator()(const told::Notify& m) { return tagged("notify", m.news); }
        static nlohmann::json tagged(const char* tag, const News& news) {
            nlohmann::json all = nlohmann::json::array({tag});
            for (auto& field : news_fields(news)) all.push_back(field);
            return all;
        }
    };
    return std::visit(Writer{}, told);
}

// The same message in the object form, the tag last.
nlohmann::json object_form(const Told& told) {
    // Rows are indexed by told.index(), so they must follow the order of Told's alternatives. Each
    // row names the keys in the same order that array_form writes the fields.
    static const std::vector<std::vector<std::string>> names = {
        {"origin", "signIn"},
        {"url"},
        {"error"},
        {"project", "message", "title", "icon", "person", "colour", "line", "from", "about", "count", "open"},
        {"project", "message", "title", "icon", "person", "colour", "line", "from", "about", "count", "open"},
        {"count"}};
    nlohmann::json array = array_form(told);
    nlohmann::json object = nlohmann::json::object();
    const auto& keys = names[told.index()];
    // array[i + 1] skips the tag in element 0.
    for (size_t i = 0; i < keys.size(); ++i) object[keys[i]] = array[i + 1];
    // The tag is written after the fields, which relies on read_told accepting the tag in any
    // position.
    object["velmorant"] = array[0];
    return object;
}

// One line per kind of message, in one form or the other. The seeds include extreme counts,
// escaped text and unknown keys holding nested values, so mutations start near the edges.
const std::vector<std::string> seeds = {
    R"({"velmorant":"ready","origin":"http://127.0.0.1:5000","signIn":"http://127.0.0.1:5000/sign-in"})",
    R"(["open","http://127.0.0.1:5000/?view=mail&mail=3"])",
    R"({"error":"The disk \"is\" full.","velmorant":"failed"})",
    R"({"velmorant":"placed","project":7,"message":42,"title":"Ines","icon":"IH","person":true,"colour":"#d9822b","line":"Lunch?","count":3,"open":"Open"})",
    R"(["notify",null,42,"Ines","IH",false,"#d9822b","Lunch?","ines@x.test","Hi \u00e9",4294967295,"Open"])",
    R"({"velmorant":"unread","x":[[{"y":[1,2.5,-3e4]}]],"count":18446744073709551615})",
    R"(["unread",0])",
};

std::string mutate(std::string line, std::mt19937_64& random) {
    // Mixes JSON punctuation, digits, fragments of literals and of the tag, and two bytes that are
    // not valid UTF-8 on their own.
    static const std::string alphabet = "{}[]\",:0123456789-+.eE \\u\t\rnulltruefalsevelmorant\x80\xff";
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
    // Between 1 and 4 edits per line.
    int steps = 1 + static_cast<int>(pick(4));
    for (int step = 0; step < steps; ++step) {
        // On an empty line the position is 0, so inserts still work. Deletes and replacements are
        // skipped there.
        size_t at = line.empty() ? 0 : pick(line.size());
        switch (pick(5)) {
        case 0:
            if (!line.empty()) line.erase(at, 1 + pick(3));
            break;
        case 1: line.insert(at, 1, alphabet[pick(alphabet.size())]); break;
        case 2:
            if (!line.empty()) line[at] = alphabet[pick(alphabet.size())];
            break;
        // Copies up to 12 bytes from anywhere in the line, including its end (position line.size()
        // is valid for substr), and inserts them at the chosen position.
        case 3: line.insert(at, line.substr(pick(line.size() + 1), pick(12))); break;
        case 4: {
            const std::string& other = seeds[pick(seeds.size())];
            // Splices the tail of a random seed onto the head of this line, which can join two
            // different messages.
            line = line.substr(0, at) + other.substr(pick(other.size()));
            break;
        }
        }
    }
    return line;
}

TEST(ReadToldRandom, AcceptedLinesReadBackTheSame) {
    // A fixed seed makes every run mutate the same lines, so a failure can be reproduced.
    std::mt19937_64 random(20240611);
    int accepted = 0;
    // round % seeds.size() cycles through the seeds evenly.
    for (size_t round = 0; round < 60000; ++round) {
        std::string line = mutate(seeds[round % seeds.size()], random);
        std::optional<Told> told = read_told(line);
        if (!told) continue;
        ++accepted;
        // An accepted message must read back equal from both written forms, not only from the form
        // it arrived in.
        for (const nlohmann::json& form : {array_form(*told), object_form(*told)}) {
            std::optional<Told> again = read_told(form.dump());
            ASSERT_TRUE(again && *again == *told) << "line: " << line << "\nwritten: " << form.dump();
        }
    }
    // Mutations that keep a line a message are common enough to be exercised.
    EXPECT_GT(accepted, 100);
}

}  // namespace
}  // namespace velmorant
