/*
 * Checks Url's origin comparison, serialization, raw component accessors, query and fragment
 * editing and reference resolution, then the form_urlencode and form_urldecode pair. Each test
 * walks a table of cases and tags every expectation with its input, so one bad case does not hide
 * the others.
 */
#include "base/url.hpp"
#include "base/form_urlencoded.hpp"

#include <gtest/gtest.h>

namespace velmorant {
namespace {

// Records a failure instead of stopping the test, then falls back to parsing "invalid:" so the
// caller still gets a Url; the caller's expectations then fail against that Url.
Url parse_ok(std::string_view text) {
    auto url = Url::parse(text);
    if (!url) ADD_FAILURE() << "does not parse: " << text;
    return url ? *url : *Url::parse("invalid:");
}

// Origins are compared as strings. Port 80 on http matches no port, LOCALHOST is lower-cased, and
// a blob URL takes the origin of the URL inside it. Credentials, path, query and fragment play no
// part.
TEST(Url, OriginsTheShellCompares) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"http://127.0.0.1:80/x", "http://127.0.0.1/y", true},  // default port elided
        {"http://127.0.0.1:3000/", "http://127.0.0.1:3001/", false},
        {"http://127.0.0.1:3000/a", "http://127.0.0.1:3000/b?c#d", true},
        {"http://127.0.0.1/", "https://127.0.0.1/", false},
        {"http://LOCALHOST/", "http://localhost:80/", true},
        {"blob:http://127.0.0.1:5000/uuid", "http://127.0.0.1:5000/", true},
        {"https://user:pw@example.com/", "https://example.com:443/", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_ok(c.a).origin() == parse_ok(c.b).origin(), c.same) << c.a << " vs " << c.b;
    }
}

// Each of these inputs is expected to give an opaque origin: a non-special scheme, about:, file:,
// data:, and a blob whose inner URL is about: or ftp:.
TEST(Url, OpaqueOriginsSerializeAsNull) {
    for (const char* text : {"velmorant://localhost/index.html", "about:srcdoc", "file:///tmp/x", "blob:about:blank",
                             "blob:ftp://host/x", "data:text/plain,x"}) {
        EXPECT_EQ(parse_ok(text).origin(), "null") << text;
    }
}

// host() includes the port, as in "[::1]:8080". The scheme is lower-cased while a non-special host
// keeps its case, and the ".." in "/a/../b.html" removes "a".
TEST(Url, ShellUrlsKeepTheirShape) {
    struct Case {
        const char* input;
        const char* href;
        const char* host;
        const char* pathname;
        bool opaque_path;
    } cases[] = {
        {"about:srcdoc", "about:srcdoc", "", "srcdoc", true},
        {"blob:http://127.0.0.1:5000/uuid", "blob:http://127.0.0.1:5000/uuid", "", "http://127.0.0.1:5000/uuid", true},
        {"mailto:a@example.com?subject=Hi there", "mailto:a@example.com?subject=Hi%20there", "", "a@example.com", true},
        {"velmorant://localhost/index.html", "velmorant://localhost/index.html", "localhost", "/index.html", false},
        {"VELMORANT://LocalHost/a/../b.html", "velmorant://LocalHost/b.html", "LocalHost", "/b.html", false},
        {"http://[::1]:8080/", "http://[::1]:8080/", "[::1]:8080", "/", false},
    };
    for (const Case& c : cases) {
        Url url = parse_ok(c.input);
        EXPECT_EQ(url.href(), c.href) << c.input;
        EXPECT_EQ(url.host(), c.host) << c.input;
        EXPECT_EQ(url.pathname(), c.pathname) << c.input;
        EXPECT_EQ(url.has_opaque_path(), c.opaque_path) << c.input;
    }
}

// query() and fragment() tell an empty "?" or "#" (they give "") from an absent one (they give
// nullopt), while search() and hash() answer "" for both. Port 443 on https counts as no port.
TEST(Url, RawPartsSeparateAbsentFromEmpty) {
    Url full = parse_ok("https://h:8443/p?#");
    EXPECT_EQ(full.scheme(), "https");
    EXPECT_EQ(full.port_number(), 8443);
    EXPECT_EQ(full.query(), "");
    EXPECT_EQ(full.fragment(), "");
    EXPECT_EQ(full.search(), "");
    EXPECT_EQ(full.hash(), "");

    Url bare = parse_ok("https://h:443/p");
    EXPECT_EQ(bare.port_number(), std::nullopt);
    EXPECT_EQ(bare.port(), "");
    EXPECT_EQ(bare.query(), std::nullopt);
    EXPECT_EQ(bare.fragment(), std::nullopt);
}

// For http, "a b'c\t#" becomes "a%20b%27c%23": the tab is dropped and the apostrophe is encoded,
// but foo: keeps the apostrophe. An empty query keeps the "?", and nullopt removes it. Every
// result must keep its fragment and re-parse to an equal Url.
TEST(Url, SetQueryEncodesForTheScheme) {
    struct Case {
        const char* url;
        std::optional<std::string_view> query;
        const char* href;
    } cases[] = {
        {"http://h/p#f", "a b'c\t#", "http://h/p?a%20b%27c%23#f"},
        {"foo://h/p#f", "a b'c\t#", "foo://h/p?a%20b'c%23#f"},
        {"http://h/p?old#f", "", "http://h/p?#f"},
        {"http://h/p?old#f", std::nullopt, "http://h/p#f"},
        {"mailto:a@b?x", "subject=é", "mailto:a@b?subject=%C3%A9"},
    };
    for (const Case& c : cases) {
        Url url = parse_ok(c.url);
        url.set_query(c.query);
        EXPECT_EQ(url.href(), c.href) << c.url;
        EXPECT_EQ(url.hash(), Url::parse(c.url)->hash()) << c.url;
        EXPECT_EQ(Url::parse(url.href()), url) << "re-parsing " << url.href();
    }
}

TEST(Url, ClearsQueryAndFragment) {
    Url url = parse_ok("http://127.0.0.1:5000/failure?reason=x#top");
    url.clear_fragment();
    EXPECT_EQ(url.href(), "http://127.0.0.1:5000/failure?reason=x");
    url.clear_query();
    EXPECT_EQ(url.href(), "http://127.0.0.1:5000/failure");
    EXPECT_EQ(url.query(), std::nullopt);
    EXPECT_EQ(url.pathname(), "/failure");
}

// "#z" keeps the base's query, and "//other/p" keeps only the base's scheme. A base with an opaque
// path cannot resolve the relative reference "x".
TEST(Url, ResolvesReferences) {
    Url base = parse_ok("velmorant://localhost/app/index.html?x#y");
    struct Case {
        const char* reference;
        const char* href;
    } cases[] = {
        {"../img/a.png", "velmorant://localhost/img/a.png"},
        {"?q", "velmorant://localhost/app/index.html?q"},
        {"#z", "velmorant://localhost/app/index.html?x#z"},
        {"//other/p", "velmorant://other/p"},
        {"https://h/", "https://h/"},
    };
    for (const Case& c : cases) {
        auto url = base.resolve(c.reference);
        ASSERT_TRUE(url) << c.reference;
        EXPECT_EQ(url->href(), c.href) << c.reference;
    }
    EXPECT_FALSE(parse_ok("about:srcdoc").resolve("x"));
}

// A space encodes as "+", "*-._" stays bare and "~!'()" are percent-encoded. The empty pair still
// writes "=", and each text must decode back to the same pairs.
TEST(FormUrlencoded, SerializesPairs) {
    struct Case {
        FormPairs pairs;
        const char* text;
    } cases[] = {
        {{{"error", "It stopped without saying why."}}, "error=It+stopped+without+saying+why."},
        {{{"url", "http://h:1/"}}, "url=http%3A%2F%2Fh%3A1%2F"},
        {{{"a b", "1+1=2"}, {"", ""}}, "a+b=1%2B1%3D2&="},
        {{{"safe", "*-._"}, {"not", "~!'()é"}}, "safe=*-._&not=%7E%21%27%28%29%C3%A9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(form_urlencode(c.pairs), c.text);
        EXPECT_EQ(form_urldecode(c.text), c.pairs) << c.text;
    }
}

// Empty pieces between "&" are skipped and a piece without "=" gets an empty value. Only the first
// "=" splits a piece, and malformed escapes stay as written. Each undecodable byte of "%FF%C3"
// becomes the same three-byte replacement sequence.
TEST(FormUrlencoded, ParsesQueries) {
    struct Case {
        const char* query;
        FormPairs pairs;
    } cases[] = {
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"a+b=c%20d", {{"a b", "c d"}}},
        {"&&x&=v&", {{"x", ""}, {"", "v"}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"%zz=%4", {{"%zz", "%4"}}},
        {"bad=%FF%C3", {{"bad", "\xEF\xBF\xBD\xEF\xBF\xBD"}}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(form_urldecode(c.query), c.pairs) << c.query;
}

}  // namespace
}  // namespace velmorant
