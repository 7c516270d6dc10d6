/*
 * Checks the rules that decide whether the window may follow an address, where a refused one goes
 * instead, and which downloads proceed. Each fixture test builds a simulated app whose opener
 * program is a small shell script; the script appends every address it receives to a log beside
 * itself, so a link handed to the browser shows up as a line of text. Most tests first set the
 * shell's start page and backend origin, because the rules compare addresses against those. The
 * failure, retry and page-load tests also open a simulated main window and read the navigations it
 * was told to make.
 */
#include "app/navigation_rules.hpp"
#include "mail_menu/mailto.hpp"

#include "../support/captured_output.hpp"
#include "../support/sim_app.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace velmorant {
namespace {

using testing::SimApp;

// Calling value() makes an address that does not parse end the test with an exception, instead of
// passing a bad address into a case.
Url url(std::string_view text) { return Url::parse(text).value(); }

constexpr NavigationKind top = NavigationKind::TopFrame;

constexpr const char* backend = "http://127.0.0.1:5173";

// An opener that writes each address it gets into a file beside itself.
class RecordingOpener {
public:
    // mkdtemp replaces the XXXXXX in the buffer and returns a new directory, so each fixture gets
    // a folder of its own; the script writes its first argument to "$0.log", which is the script's
    // own path plus ".log".
    RecordingOpener() {
        char pattern[] = "/tmp/velmorant-opener-XXXXXX";
        folder_ = ::mkdtemp(pattern);
        script_ = folder_ / "opener";
        std::ofstream(script_) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$0.log\"\n";
        // The script must be executable for the shell to run it as the opener, so the owner gets
        // read, write and execute.
        std::filesystem::permissions(script_, std::filesystem::perms::owner_all);
    }
    // Removes the script and its log together.
    ~RecordingOpener() { std::filesystem::remove_all(folder_); }

    std::string program() const { return script_.string(); }
    // Reads the whole log; before any opener has run the file does not exist, the stream fails,
    // and the result is the empty string the tests compare against.
    std::string opened() const {
        std::ifstream log(script_.string() + ".log");
        return std::string(std::istreambuf_iterator<char>(log), {});
    }

private:
    std::filesystem::path folder_;
    std::filesystem::path script_;
};

class NavigationRules : public ::testing::Test {
protected:
    // Points the simulated platform's opener at the script, so every address the rules send to the
    // browser lands in the log.
    void SetUp() override { sim.programs().opener = opener.program(); }

    RecordingOpener opener;
    SimApp sim{SimPlatform::ClockKind::System};
    // The handle is built from sim, so sim must be declared above app for it to be initialised
    // first.
    AppHandle app = sim.handle();
};

// With no start page set, not even a file address is refused.
TEST_F(NavigationRules, BeforeTheStartPageIsKnownEverythingLoads) {
    EXPECT_TRUE(allow_navigation(app, url("https://example.com/"), top));
    EXPECT_TRUE(allow_navigation(app, url("file:///etc/passwd"), top));
}

// Once the start page and backend origin are set, only the app's own scheme, the backend origin
// and about:srcdoc load in the top frame. The backend's own "/retry" counts as a backend page, not
// as the retry action.
TEST_F(NavigationRules, DecideByOriginInTheirOrder) {
    sim.shell().page.set(url(testing::start_page));
    sim.shell().origin.set(url(backend));
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"velmorant://localhost/index.html?error=x", true},
        {"velmorant://localhost/shell.css", true},
        {"http://127.0.0.1:5173/mail?view=inbox", true},
        {"http://127.0.0.1:5173/retry", true},  // "/retry" of the backend is its own page
        {"about:srcdoc", true},
        {"about:blank", false},
        {"data:text/html,hi", false},
        {"file:///tmp/x.html", false},
        {"blob:http://127.0.0.1:5173/0b6c", false},
        {"mailto:someone@example.com", false},
        {"javascript:alert(1)", false},
        {"ftp://127.0.0.1/", false},
    };
    // Streaming c.url after the check names the failing case in the test output.
    for (const Case& c : cases) EXPECT_EQ(allow_navigation(app, url(c.url), top), c.allowed) << c.url;
    // None of these refused addresses was sent to the browser: the foreign schemes and the mailto
    // link are dropped, not opened.
    EXPECT_EQ(opener.opened(), "");
    // The raw-string entry refuses text that does not parse as an address.
    EXPECT_FALSE(allow_navigation_call(app, "http://[::1", top));
}

TEST_F(NavigationRules, WebLinksGoToTheBrowserWithTheirWholeText) {
    sim.shell().page.set(url(testing::start_page));
    sim.shell().origin.set(url(backend));
    // A different port counts as a foreign origin, so this goes to the browser just as a foreign
    // host does.
    EXPECT_FALSE(allow_navigation(app, url("http://127.0.0.1:5174/other"), top));
    EXPECT_FALSE(allow_navigation(app, url("https://example.com/a?q=1#top"), top));
    EXPECT_TRUE(allow_navigation(app, url("http://127.0.0.1:5173/"), top));
    // Two openers run at once: their lines may come in either order.
    const std::string first = "http://127.0.0.1:5174/other\n", second = "https://example.com/a?q=1#top\n";
    // Waits until the log holds at least as many bytes as both expected lines together, because
    // the two openers write at their own pace.
    EXPECT_TRUE(sim.pump_until([&] { return opener.opened().size() >= first.size() + second.size(); }));
    std::string opened = opener.opened();
    EXPECT_TRUE(opened == first + second || opened == second + first) << opened;
}

// A frame, or a page by itself, never reaches the browser or the mail
// hand-off; what loads in the window loads whoever asks.
TEST_F(NavigationRules, OnlyWhatTheUserAskedForLeavesTheWindow) {
    sim.shell().page.set(url(testing::start_page));
    sim.shell().origin.set(url(backend));
    // Subframe and unprompted navigations may load what the window itself would load, but never
    // reach the browser or the mail queue.
    for (NavigationKind kind : {NavigationKind::Subframe, NavigationKind::Unprompted}) {
        SCOPED_TRACE(static_cast<int>(kind));
        EXPECT_FALSE(allow_navigation(app, url("https://example.com/"), kind));
        EXPECT_FALSE(allow_navigation(app, url("mailto:someone@example.com"), kind));
        EXPECT_TRUE(allow_navigation(app, url("http://127.0.0.1:5173/mail"), kind));
        EXPECT_TRUE(allow_navigation(app, url("about:srcdoc"), kind));
    }
    // take() drains the queue; empty here means neither kind queued the mailto link.
    EXPECT_TRUE(app.state<PendingMailto>().links.take().empty());

    // Only a new-window request hands a mailto link on: it is refused in the window and queued
    // whole for the mail code.
    EXPECT_FALSE(allow_navigation(app, url("mailto:someone@example.com"), NavigationKind::NewWindow));
    EXPECT_EQ(app.state<PendingMailto>().links.take(), std::deque<std::string>{"mailto:someone@example.com"});
    EXPECT_FALSE(allow_navigation(app, url("https://example.com/asked"), NavigationKind::NewWindow));
    EXPECT_TRUE(sim.pump_until([&] { return !opener.opened().empty(); }));
    EXPECT_EQ(opener.opened(), "https://example.com/asked\n");
}

// "/retry" is "Try again" only as the user's act on the failure page the
// window shows; asked for from anywhere else it loads nothing and does
// nothing.
TEST_F(NavigationRules, RetryBelongsToTheFailurePage) {
    // The shell's generation counter goes up by one at each stop and each start of the backend, so
    // an unchanged value means nothing was restarted.
    SimWindow& window = sim.open_main_window();
    sim.shell().page.set(url(testing::start_page));
    uint64_t before = sim.shell().generation.load();
    // The failure page is the start page with an error query, which is how the window shows a
    // failure.
    const std::string failure = std::string(testing::start_page) + "?error=It+stopped";
    struct Case {
        std::string shown;
        NavigationKind kind;
    } refused[] = {
        {testing::start_page, top},
        {std::string(backend) + "/", top},
        {failure, NavigationKind::Unprompted},
        {failure, NavigationKind::Subframe},
        {failure, NavigationKind::NewWindow},
    };
    // Each case shows a page and asks for retry with a kind that does not qualify: the start page,
    // a backend page, or the failure page reached by something other than a top-frame request.
    for (const Case& c : refused) {
        SCOPED_TRACE(c.shown);
        window.load(c.shown);
        EXPECT_FALSE(allow_navigation(app, url("velmorant://localhost/retry"), c.kind));
    }
    // Lets any queued work run before checking that no restart happened.
    sim.platform.run_until_idle();
    EXPECT_EQ(sim.shell().generation.load(), before);

    // The restart stops (one step), shows the start page again and starts (another).
    window.load(failure);
    // Clearing the recorded navigations keeps only those caused by the retry; its query
    // ("?from=page") does not stop it from counting as retry.
    window.navigations.clear();
    EXPECT_FALSE(allow_navigation(app, url("velmorant://localhost/retry?from=page"), top));
    // A stop and a start make two steps, so the generation ends two above its starting value.
    EXPECT_TRUE(sim.pump_until([&] { return sim.shell().generation.load() == before + 2; }));
    EXPECT_TRUE(sim.pump_until([&] { return !window.navigations.empty(); }));
    EXPECT_EQ(window.navigations.front(), testing::start_page);
}

// On the failure page of one page that could not be shown, "Try again"
// shows that page again while the backend runs, and restarts nothing.
TEST_F(NavigationRules, TryAgainShowsAPageThatFailedAgain) {
    SimWindow& window = sim.open_main_window();
    sim.shell().page.set(url(testing::start_page));
    sim.shell().origin.set(url(backend));
    uint64_t before = sim.shell().generation.load();
    // Reports that a backend page failed; the window is then sent to the failure page, which must
    // be the one navigation recorded.
    handle_page_failure(app, "http://127.0.0.1:5173/mail?view=inbox", "It took too long.");
    sim.platform.run_until_idle();
    ASSERT_EQ(window.navigations.size(), 1u);
    // Loads that failure page into the window, so the retry below comes from it.
    window.load(window.navigations.back());
    window.navigations.clear();

    EXPECT_FALSE(allow_navigation(app, url("velmorant://localhost/retry"), top));
    sim.platform.run_until_idle();
    // The backend keeps running, so retry reloads only the page that failed, with its query
    // intact.
    EXPECT_EQ(window.navigations, std::vector<std::string>{"http://127.0.0.1:5173/mail?view=inbox"});
    EXPECT_EQ(sim.shell().generation.load(), before);
}

TEST_F(NavigationRules, OnlyBlobDownloadsOfTheBackendProceed) {
    // Builds a user-asked download request for the given address, with everything else fixed.
    auto request = [&](const char* address) {
        return allow_download(app, {.kind = DownloadEvent::Kind::Requested,
                                    .url = address,
                                    .destination = "/tmp/x",
                                    .success = false,
                                    .user_asked = true});
    };
    // With no backend origin yet, no blob address can match, so even the backend's own blob is
    // refused.
    EXPECT_FALSE(request("blob:http://127.0.0.1:5173/0b6c")) << "no origin yet";
    sim.shell().origin.set(url(backend));
    EXPECT_TRUE(request("blob:http://127.0.0.1:5173/0b6c"));
    EXPECT_TRUE(request("blob:http://127.0.0.1:5173/"));
    // Only blobs whose inner origin is the backend pass: not the app's own scheme, not another
    // port, and not a plain http or https file of the backend.
    EXPECT_FALSE(request("blob:velmorant://localhost/0b6c"));
    EXPECT_FALSE(request("blob:http://127.0.0.1:5174/0b6c"));
    EXPECT_FALSE(request("https://127.0.0.1:5173/file.zip"));
    EXPECT_FALSE(request("http://127.0.0.1:5173/file.zip"));
    EXPECT_FALSE(request("blob:not a url"));
    // A finished event is let through whatever its address or result.
    EXPECT_TRUE(allow_download(app, {.kind = DownloadEvent::Kind::Finished,
                                     .url = "https://x.test/f",
                                     .destination = "",
                                     .success = false,
                                     .user_asked = false}));
    // Not asked for by the user: refused, whatever it is.
    EXPECT_FALSE(allow_download(app, {.kind = DownloadEvent::Kind::Requested,
                                      .url = "blob:http://127.0.0.1:5173/0b6c",
                                      .destination = "/tmp/x",
                                      .success = false,
                                      .user_asked = false}));
}

// The saved file may have another name than the page asked for.
TEST_F(NavigationRules, ASavedDownloadIsLoggedWithItsPlace) {
    // Captures standard error from here until end(), so the log line can be compared exactly.
    testing::CapturedOutput err(STDERR_FILENO);
    auto finished = [](const char* url, const char* destination, bool success) {
        return DownloadEvent{.kind = DownloadEvent::Kind::Finished,
                             .url = url,
                             .destination = destination,
                             .success = success,
                             .user_asked = false};
    };
    // Only a successful finish is logged, and with its destination, which may differ from the name
    // the page asked for.
    EXPECT_TRUE(allow_download(app, finished("blob:x", "/home/u/Downloads/a (1).txt", true)));
    EXPECT_TRUE(allow_download(app, finished("blob:y", "/home/u/Downloads/b.txt", false)));
    err.end();
    EXPECT_EQ(err.lines(), std::vector<std::string>{"Velmorant saved a download to /home/u/Downloads/a (1).txt"});
}

TEST(IsBlobOfOrigin, ComparesTheInnerOrigin) {
    // Port 80 is http's default, so this origin equals the blob's inner origin written without a
    // port.
    auto origin = Url::parse("http://127.0.0.1:80");
    EXPECT_TRUE(is_blob_of_origin(url("blob:http://127.0.0.1/uuid"), origin));
    EXPECT_FALSE(is_blob_of_origin(url("blob:http://127.0.0.1/uuid"), std::nullopt));
    EXPECT_FALSE(is_blob_of_origin(url("http://127.0.0.1/uuid"), origin));
}

TEST(UrlWithoutQuery, DropsQueryAndFragment) {
    EXPECT_EQ(url_without_query(url("https://example.com/a/b?x=1&y#frag")), "https://example.com/a/b");
    EXPECT_EQ(url_without_query(url("velmorant://localhost/index.html?error=It+stopped")),
              "velmorant://localhost/index.html");
    EXPECT_EQ(url_without_query(url("mailto:a@b.test?subject=x")), "mailto:a@b.test");
}

// Only the program's own pages and the backend's may be the top document;
// anything else that commits there gives way to the failure page.
TEST_F(NavigationRules, AForeignTopDocumentGivesWayToTheFailurePage) {
    // Page starts are checked against the start page and backend origin, and any other top
    // document is replaced by the failure page.
    SimWindow& window = sim.open_main_window();
    sim.shell().page.set(url(testing::start_page));
    sim.shell().origin.set(url(backend));
    // Starts on the app's own page and on a backend page cause no navigation at all.
    for (const char* shown : {"velmorant://localhost/index.html", "http://127.0.0.1:5173/mail"}) {
        handle_page_load(app, shown, PageLoad::Started);
    }
    sim.platform.run_until_idle();
    EXPECT_TRUE(window.navigations.empty());
    // about:srcdoc may load as a frame, but as the top document it is foreign like the others.
    for (const char* foreign : {"about:srcdoc", "about:blank", "data:text/html,hi", "http://127.0.0.1:6000/"}) {
        SCOPED_TRACE(foreign);
        window.navigations.clear();
        handle_page_load(app, foreign, PageLoad::Started);
        sim.platform.run_until_idle();
        // Exactly one navigation per foreign start: the failure page, whose page parameter is the
        // backend root, percent-encoded.
        ASSERT_EQ(window.navigations.size(), 1u);
        Url failure = url(window.navigations[0]);
        EXPECT_TRUE(failure.href().starts_with("velmorant://localhost/index.html?error=")) << failure.href();
        // "Try again" goes to the backend's first page.
        EXPECT_NE(failure.href().find("page=http%3A%2F%2F127.0.0.1%3A5173%2F"), std::string::npos) << failure.href();
    }
}

// The sheet flag survives a page finishing and is cleared only when a new page starts.
TEST_F(NavigationRules, APageStartClearsTheSheetFlag) {
    set_sheet_open(app, true);
    handle_page_load(app, "http://127.0.0.1:5173/", PageLoad::Finished);
    EXPECT_TRUE(sheet_open(app));
    handle_page_load(app, "http://127.0.0.1:5173/", PageLoad::Started);
    EXPECT_FALSE(sheet_open(app));
}

}  // namespace
}  // namespace velmorant
