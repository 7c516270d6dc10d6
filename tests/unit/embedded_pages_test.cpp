/*
 * Checks the web pages built into the program: each packed file is served unpacked with its type,
 * the HTML page gets a content policy naming the SHA-256 of the served script, unknown paths get
 * 404, and a damaged packed file ends the process. Expected bodies and hashes are computed
 * independently from the files under the source tree's shell folder.
 */
#include "config/embedded_pages.hpp"
#include "config/app_context.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <iterator>

namespace velmorant {
namespace {

std::string source_file(const std::string& name) {
    // VELMORANT_SOURCE_DIR comes from the build; a file that cannot be opened fails the
    // expectation and yields an empty string.
    std::ifstream in(std::string(VELMORANT_SOURCE_DIR "/shell/") + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The content-policy source for a script, computed here on its own.
std::string sha256_source(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EXPECT_TRUE(EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr));
    unsigned char base64[64] = {};
    // The 64-byte buffer holds the Base64 text plus the terminator EVP_EncodeBlock writes; length
    // excludes that terminator.
    int length = EVP_EncodeBlock(base64, digest, static_cast<int>(size));
    return "'sha256-" + std::string(reinterpret_cast<char*>(base64), static_cast<size_t>(length)) + "'";
}

class EmbeddedPagesTest : public ::testing::Test {
protected:
    AppContext context = build_app_context();
    // files is a reference into context, so it must stay declared after context to bind once the
    // context exists.
    const PageFiles& files = *context.page_files;
};

TEST_F(EmbeddedPagesTest, ServesEachFileUnpackedWithItsType) {
    struct Case {
        const char* path;
        const char* type;
    } cases[] = {
        {"/index.html", "text/html"},
        {"/shell.css", "text/css"},
        {"/shell.js", "text/javascript"},
        {"/mark.svg", "image/svg+xml"},
    };
    for (const Case& c : cases) {
        PageFileResponse response = files.serve(c.path);
        EXPECT_EQ(response.status, 200) << c.path;
        EXPECT_EQ(response.mime_type, c.type) << c.path;
        // The body must equal the source file byte for byte; dropping the leading slash gives the
        // file name.
        EXPECT_EQ(response.body, source_file(std::string(c.path).substr(1))) << c.path;
        if (response.mime_type != "text/html") {
            EXPECT_EQ(response.content_security_policy, "") << c.path;
        }
    }
    std::vector<std::string> paths = files.paths();
    // Sorting keeps the check independent of the order paths() returns.
    std::ranges::sort(paths);
    EXPECT_EQ(paths, (std::vector<std::string>{"/index.html", "/mark.svg", "/shell.css", "/shell.js"}));
}

TEST_F(EmbeddedPagesTest, PagePolicyAdmitsItsOwnOriginAndTheHashOfTheServedScript) {
    std::string hash = sha256_source(source_file("shell.js"));
    // A 32-byte digest is 44 Base64 characters; with the 8-character "'sha256-" prefix and the
    // closing quote that makes 53.
    EXPECT_EQ(hash.size(), 53u);
    EXPECT_EQ(files.serve("/index.html").content_security_policy, "default-src 'self'; script-src 'self' " + hash);
    // Hashing the served body again ties the policy to what is actually sent, not only to the
    // source file.
    EXPECT_EQ(sha256_source(files.serve("/shell.js").body), hash);
}

TEST_F(EmbeddedPagesTest, UnknownPathsAreNotFound) {
    // Lookup is exact: no case folding, query, trailing slash, relative form, doubled slash or "."
    // segment is resolved.
    for (const char* path : {"/missing.html", "index.html", "/INDEX.HTML", "/index.html?error=x", "/index.html/", "",
                             "/", "/retry", "/shell", "//shell.js", "/./shell.js"}) {
        PageFileResponse response = files.serve(path);
        EXPECT_EQ(response.status, 404) << path;
        EXPECT_EQ(response.content_security_policy, "") << path;
    }
}

// Global hashes come before page hashes. An existing script-src is found in any case and extended
// in place; empty directives and extra spaces are dropped; script-src-elem is a different
// directive, so a new script-src with 'self' is added.
TEST(PageContentPolicy, AddsOrExtendsTheScriptDirective) {
    constexpr std::string_view global[] = {"'sha256-A'"};
    constexpr std::string_view page[] = {"'sha256-B'"};
    struct Case {
        const char* policy;
        const char* expected;
    } cases[] = {
        {"default-src 'self'", "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B'"},
        {"default-src 'self'; Script-Src 'self' https://cdn",
         "default-src 'self'; Script-Src 'self' https://cdn 'sha256-A' 'sha256-B'"},
        {" img-src data: ;; ", "img-src data:; script-src 'self' 'sha256-A' 'sha256-B'"},
        {"script-src-elem 'none'", "script-src-elem 'none'; script-src 'self' 'sha256-A' 'sha256-B'"},
    };
    for (const Case& c : cases) EXPECT_EQ(page_content_policy(c.policy, global, page), c.expected) << c.policy;
}

// Eight bytes of garbage declared as a packed HTML file; serving it must exit with code 101 and a
// message naming the path, checked as a death test.
TEST(EmbeddedPageFiles, ADamagedPackedFileStopsTheProgram) {
    static constexpr uint8_t garbage[] = {1, 2, 3, 4, 5, 6, 7, 8};
    static constexpr PackedPageFile broken[] = {{"/broken.html", "text/html", garbage, 100}};
    EmbeddedPageFiles files(EmbeddedPages{.slots = {}, .files = broken, .script_hashes = {}, .page_script_hashes = {}},
                            "default-src 'self'");
    EXPECT_EXIT(files.serve("/broken.html"), ::testing::ExitedWithCode(101), "/broken.html does not unpack");
}

}  // namespace
}  // namespace velmorant
