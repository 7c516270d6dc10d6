#pragma once

#include "base/unique_fd.hpp"
#include "base/url.hpp"
#include "mail/news.hpp"
#include "runtime/app.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velmorant {

// The messages the backend writes on its standard output, one per line:
// a JSON object tagged by the key "velmorant", or a JSON array whose first
// element is the tag and whose further elements are the fields in order.
namespace told {

struct Ready {
    std::string origin;
    std::string sign_in;  // "signIn"
    friend bool operator==(const Ready&, const Ready&) = default;
};
struct Open {
    std::string url;
    friend bool operator==(const Open&, const Open&) = default;
};
struct Failed {
    std::string error;
    friend bool operator==(const Failed&, const Failed&) = default;
};
struct Placed {
    News news;
    friend bool operator==(const Placed&, const Placed&) = default;
};
struct Notify {
    News news;
    friend bool operator==(const Notify&, const Notify&) = default;
};
struct Unread {
    uint64_t count = 0;
    friend bool operator==(const Unread&, const Unread&) = default;
};

}  // namespace told

// In the order of the tags "ready", "open", "failed", "placed", "notify", "unread".
using Told = std::variant<told::Ready, told::Open, told::Failed, told::Placed, told::Notify, told::Unread>;

enum class ToldTag { Ready, Open, Failed, Placed, Notify, Unread };

// The variant of a tag text, compared exactly; none for any other text.
std::optional<ToldTag> told_variant_from_name(std::string_view tag);

// The field number (0 to 10, in declared order) of a News key; none for any
// other key, whose member is then ignored.
std::optional<size_t> news_field_from_name(std::string_view key);

// The message one line holds, or none when the line is no message. No side
// effects; any thread.
std::optional<Told> read_told(std::string_view line);

// The stdout reader thread of one backend run: performs each message while
// the run is current (an outdated run's messages change nothing), passes
// every other line through to our standard output byte for byte, and
// reports the end of the run to the supervisor. `run` is the run's generation value;
// `errors_read` is handed on to the report. `backend_end`, the backend's
// pidfd, ends the run when the backend ends, even while a process it left
// behind holds the output open; and after the output has closed, the report
// waits for it.
void read_backend_messages(AppHandle app, uint64_t run, UniqueFd output,
                           const std::shared_future<void>& errors_read = {}, UniqueFd backend_end = {});

// What one reader has handed to the main thread and not yet seen run, so a
// backend that writes as fast as it can neither grows our memory nor floods
// the event loop. Only the latest badge and the latest navigation matter: at
// most one task of each is pending, and it does the latest. Other messages
// that post work are not dropped; the reader waits instead, and the full pipe slows the
// backend down.
class MainThreadBacklog : public std::enable_shared_from_this<MainThreadBacklog> {
public:
    static constexpr size_t max_in_flight = 64;

    // Reader thread. Navigates the main window to `url` (and shows it) while
    // `run` is the current run. Navigations fold: at most one task is
    // pending, and it goes where the latest one asked.
    void navigate(const AppHandle& app, uint64_t run, Url url, bool show);
    // Reader thread.
    void show_badge(const AppHandle& app, uint64_t count);
    // Reader thread, after a message whose effect posted work: waits while
    // `max_in_flight` of them are queued. A quit ends the wait.
    void throttle(const AppHandle& app);

private:
    static constexpr std::chrono::milliseconds quit_check_interval{50};

    std::mutex mutex_;
    std::condition_variable drained_;
    size_t in_flight_ = 0;
    std::optional<uint64_t> badge_;  // set while a posted badge task will show it
    struct Navigation {
        Url url;
        bool show = false;
    };
    std::optional<Navigation> navigation_;  // set while a posted task will perform it
};

// Waits until the pidfd `end_watch` is readable: its process has ended.
void await_end_of(int end_watch);

// Reader thread. Announces a new mail in the pop-down.
void queue_notch_mail(const AppHandle& app, News news);

}  // namespace velmorant
