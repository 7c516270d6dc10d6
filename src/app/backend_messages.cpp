/*
 * Turns the backend's stdout lines into Told messages and carries them out for one run. read_told
 * parses a line as strict JSON, splits an object or array into a tag and one slot per field in
 * declared order, then checks each slot against the variant's rules; any mismatch makes the line
 * no message. read_backend_messages lets read_output_lines frame the lines and acts on each
 * message only while its run is current. MainThreadBacklog folds navigations and badges into one
 * pending main-thread task each, and holds the reader back while 64 of its marker tasks are unrun.
 * After the output ends, the thread waits for the backend's end and reports the exit.
 */
#include "app/backend_messages.hpp"

#include "app/backend_output.hpp"
#include "app/backend_supervisor.hpp"
#include "app/main_window_actions.hpp"
#include "app/shell.hpp"
#include "banner/notifications.hpp"
#include "base/line_reader.hpp"
#include "base/log.hpp"
#include "base/strict_json.hpp"
#include "base/url.hpp"
#include "notch/notch_panel.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <poll.h>
#include <span>
#include <unistd.h>
#include <vector>

namespace velmorant {
namespace {

// The message itself counts as the first level.
constexpr size_t max_nesting = 127;

constexpr std::string_view tag_key = "velmorant";

// Position is the ToldTag value: told_variant_from_name casts the index, so this order must follow
// the enum; for example, "placed" at 3 is ToldTag::Placed.
constexpr std::array<std::string_view, 6> tag_names = {"ready", "open", "failed", "placed", "notify", "unread"};

// The index is the slot read_news reads: "project" is fields[0] and "open" is fields[10].
constexpr std::array<std::string_view, 11> news_field_names = {
    "project", "message", "title", "icon", "person", "colour", "line", "from", "about", "count", "open"};

// The names of a variant's fields, in declared order.
std::span<const std::string_view> field_names(ToldTag tag) {
    static constexpr std::array<std::string_view, 2> ready = {"origin", "signIn"};
    static constexpr std::array<std::string_view, 1> open = {"url"};
    static constexpr std::array<std::string_view, 1> failed = {"error"};
    static constexpr std::array<std::string_view, 1> unread = {"count"};
    switch (tag) {
    case ToldTag::Ready: return ready;
    case ToldTag::Open: return open;
    case ToldTag::Failed: return failed;
    case ToldTag::Unread: return unread;
    case ToldTag::Placed:
    // Placed and Notify both carry one News, so they share its eleven names.
    case ToldTag::Notify: return news_field_names;
    }
    return {};
}

// A variant's field values in declared order; nullptr where an object has
// no member for the field.
using Fields = std::vector<StrictJson*>;

std::optional<ToldTag> tag_of(const StrictJson& value) {
    if (value.kind != StrictJson::Kind::String) return std::nullopt;
    return told_variant_from_name(value.text);
}

std::optional<size_t> field_index(std::span<const std::string_view> names, std::string_view key) {
    auto found = std::ranges::find(names, key);
    if (found == names.end()) return std::nullopt;
    return static_cast<size_t>(found - names.begin());
}

// Object form: the tag once under "velmorant", the fields by name; members
// with other keys are ignored, a field given twice is refused.
std::optional<std::pair<ToldTag, Fields>> object_message(StrictJson& object) {
    // Counted first so that a missing or repeated "velmorant" key refuses the message; the find
    // below then always hits.
    auto tag_members = std::ranges::count_if(object.members, [](const JsonMember& m) { return m.key == tag_key; });
    if (tag_members != 1) return std::nullopt;
    auto tag_member = std::ranges::find(object.members, tag_key, &JsonMember::key);
    std::optional<ToldTag> tag = tag_of(tag_member->value);
    if (!tag) return std::nullopt;

    std::span<const std::string_view> names = field_names(*tag);
    // One slot per declared field, nullptr until a member fills it; the value rules decide later
    // whether an absent field is allowed.
    Fields fields(names.size(), nullptr);
    for (JsonMember& member : object.members) {
        std::optional<size_t> index = field_index(names, member.key);
        if (!index) continue;
        // A repeated field key, such as two "url" members in an open, refuses the message rather
        // than picking one.
        if (fields[*index]) return std::nullopt;
        fields[*index] = &member.value;
    }
    return std::pair{*tag, std::move(fields)};
}

// Array form: the tag first, then exactly the variant's fields in order.
std::optional<std::pair<ToldTag, Fields>> array_message(StrictJson& array) {
    if (array.elements.empty()) return std::nullopt;
    std::optional<ToldTag> tag = tag_of(array.elements.front());
    if (!tag) return std::nullopt;
    // The count must be exact: ["open","a"] holds one field and passes, while ["open"] and
    // ["open","a","b"] are refused. No slot is ever null in this form.
    if (array.elements.size() - 1 != field_names(*tag).size()) return std::nullopt;
    Fields fields;
    for (auto element = array.elements.begin() + 1; element != array.elements.end(); ++element) {
        // These are pointers into the parsed array; they stay valid only while read_told keeps its
        // StrictJson alive.
        fields.push_back(&*element);
    }
    return std::pair{*tag, std::move(fields)};
}

// --- value rules ---

std::optional<std::string> text(StrictJson* value) {
    if (!value || value->kind != StrictJson::Kind::String) return std::nullopt;
    // Moves the text out of the parsed value, so each field is read only once.
    return std::move(value->text);
}

// An absent member is the empty text.
std::optional<std::string> text_or_empty(StrictJson* value) {
    // A member that is present but not a string still fails, through text.
    if (!value) return std::string();
    return text(value);
}

std::optional<bool> flag(const StrictJson* value) {
    if (!value || value->kind != StrictJson::Kind::Bool) return std::nullopt;
    return value->boolean;
}

// Plain digits only: no sign, fraction or exponent.
std::optional<uint64_t> number(const StrictJson* value, uint64_t max = std::numeric_limits<uint64_t>::max()) {
    // A value above max is refused: a count of 4294967296 fails against the uint32 limit.
    if (!value || value->kind != StrictJson::Kind::Unsigned || value->unsigned_value > max) return std::nullopt;
    return value->unsigned_value;
}

// An absent member and null are both none.
std::optional<std::optional<uint64_t>> optional_number(const StrictJson* value) {
    // The outer optional means success, and an engaged outer with an empty inner means no project.
    // A present value that is neither null nor a plain number fails.
    if (!value || value->kind == StrictJson::Kind::Null) return std::optional<uint64_t>();
    std::optional<uint64_t> id = number(value);
    if (!id) return std::nullopt;
    return id;
}

std::optional<News> read_news(Fields& fields) {
    auto project = optional_number(fields[0]);
    auto message = number(fields[1]);
    auto title = text(fields[2]);
    auto icon = text(fields[3]);
    auto person = flag(fields[4]);
    auto colour = text(fields[5]);
    auto line = text(fields[6]);
    auto from = text_or_empty(fields[7]);
    auto about = text_or_empty(fields[8]);
    auto count = number(fields[9], std::numeric_limits<uint32_t>::max());
    auto open = text(fields[10]);
    // Every field is read before this check, and any single failure refuses the whole news; only
    // project, from and about may be absent.
    if (!project || !message || !title || !icon || !person || !colour || !line || !from || !about || !count || !open) {
        return std::nullopt;
    }
    // The cast is lossless because count was bounded to uint32 above.
    return News{
        *project,           *message,         std::move(*title), std::move(*icon),  *person,
        std::move(*colour), std::move(*line), std::move(*from),  std::move(*about), static_cast<uint32_t>(*count),
        std::move(*open)};
}

std::optional<Told> read_variant(ToldTag tag, Fields& fields) {
    switch (tag) {
    case ToldTag::Ready: {
        auto origin = text(fields[0]);
        auto sign_in = text(fields[1]);
        if (!origin || !sign_in) return std::nullopt;
        return told::Ready{std::move(*origin), std::move(*sign_in)};
    }
    case ToldTag::Open: {
        auto url = text(fields[0]);
        if (!url) return std::nullopt;
        return told::Open{std::move(*url)};
    }
    case ToldTag::Failed: {
        auto error = text(fields[0]);
        if (!error) return std::nullopt;
        return told::Failed{std::move(*error)};
    }
    case ToldTag::Placed:
    case ToldTag::Notify: {
        auto news = read_news(fields);
        if (!news) return std::nullopt;
        // Both tags read the same fields; only the tag picks the variant.
        if (tag == ToldTag::Placed) return told::Placed{std::move(*news)};
        return told::Notify{std::move(*news)};
    }
    case ToldTag::Unread: {
        auto count = number(fields[0]);
        if (!count) return std::nullopt;
        return told::Unread{*count};
    }
    }
    return std::nullopt;
}

// --- effects, on the reader thread ---

// Whether `run` is the current run: an outdated run's messages change nothing.
bool current(const Shell& shell, uint64_t run) {
    // Both checks are needed: a quit sets quitting and leaves generation unchanged, while a stop
    // or restart advances generation.
    return shell.generation.load(std::memory_order_acquire) == run && !shell.quitting.load(std::memory_order_acquire);
}

// report_backend_exit shows this text on the failure page in preference to the stderr tail.
void perform(const AppHandle& app, told::Failed& failed) { app.state<Shell>().last_error.set(std::move(failed.error)); }

void perform(const AppHandle& app, told::Placed& placed) { queue_notch_mail(app, std::move(placed.news)); }

void perform(const AppHandle& app, told::Notify& notify) { notify_new_mail(app, notify.news); }

}  // namespace

// The index doubles as the enum value; for example, "failed" at 2 becomes ToldTag::Failed.
std::optional<ToldTag> told_variant_from_name(std::string_view tag) {
    std::optional<size_t> index = field_index(tag_names, tag);
    if (!index) return std::nullopt;
    return static_cast<ToldTag>(*index);
}

std::optional<size_t> news_field_from_name(std::string_view key) { return field_index(news_field_names, key); }

std::optional<Told> read_told(std::string_view line) {
    std::optional<StrictJson> json = read_strict_json(line, max_nesting);
    if (!json) return std::nullopt;
    std::optional<std::pair<ToldTag, Fields>> message;
    // Any JSON other than an object or array leaves message empty, so a bare string or number is
    // no message.
    if (json->kind == StrictJson::Kind::Object) message = object_message(*json);
    if (json->kind == StrictJson::Kind::Array) message = array_message(*json);
    if (!message) return std::nullopt;
    // json is still alive here, which keeps the Fields pointers valid.
    return read_variant(message->first, message->second);
}

void MainThreadBacklog::navigate(const AppHandle& app, uint64_t run, Url url, bool show) {
    bool post = false;
    {
        std::lock_guard lock(mutex_);
        // Only the call that finds nothing pending posts; later calls just replace the pending
        // target.
        post = !navigation_;
        // A folded `open` still shows the window.
        navigation_ = Navigation{std::move(url), show || (navigation_ && navigation_->show)};
    }
    if (!post) return;
    // The task holds the backlog through shared_from_this, which needs the shared_ptr made in
    // read_backend_messages. For example, opens to A, B and C sent before the main thread runs
    // post one task, which goes to C and shows the window.
    bool posted = app.post_to_main([self = shared_from_this(), app, run] {
        std::optional<Navigation> latest;
        {
            std::lock_guard lock(self->mutex_);
            // Taking the value clears the slot, so the next navigate posts a new task.
            latest = std::exchange(self->navigation_, std::nullopt);
        }
        // Checked where the restart's own navigation runs too, so a stopped
        // run's page never follows the start page.
        if (!latest || !current(app.state<Shell>(), run)) return;
        navigate_main_window(app, std::move(latest->url));
        if (latest->show) show_main_window(app);
    });
    // A task that was never posted must not leave the slot set, or no later navigate would ever
    // post again.
    if (!posted) {
        std::lock_guard lock(mutex_);
        navigation_.reset();
    }
}

void MainThreadBacklog::show_badge(const AppHandle& app, uint64_t count) {
    bool post = false;
    {
        std::lock_guard lock(mutex_);
        // Badges fold the same way: counts of 3, 5 and 7 sent quickly set the badge once, to 7.
        post = !badge_;
        badge_ = count;
    }
    if (!post) return;
    bool posted = app.post_to_main([self = shared_from_this(), app] {
        std::optional<uint64_t> latest;
        {
            std::lock_guard lock(self->mutex_);
            latest = std::exchange(self->badge_, std::nullopt);
        }
        if (latest) set_dock_badge(app, *latest);
    });
    if (!posted) {
        std::lock_guard lock(mutex_);
        badge_.reset();
    }
}

void MainThreadBacklog::throttle(const AppHandle& app) {
    {
        std::lock_guard lock(mutex_);
        ++in_flight_;
    }
    // Counts down when the platform runs the task or drops it unrun.
    auto done = std::shared_ptr<void>(nullptr, [self = shared_from_this()](void*) {
        {
            std::lock_guard lock(self->mutex_);
            --self->in_flight_;
        }
        self->drained_.notify_all();
    });
    app.post_to_main([done] {});
    // Dropping our copy leaves the task as sole owner, so the count falls exactly when the task is
    // run or destroyed.
    done.reset();
    const Shell& shell = app.state<Shell>();
    std::unique_lock lock(mutex_);
    // A loop that has ended may keep its tasks unrun; the quit frees us.
    while (in_flight_ >= max_in_flight && !shell.quitting.load(std::memory_order_acquire)) {
        // The wait is timed because a quit never notifies drained_, so quitting is rechecked every
        // 50 ms.
        drained_.wait_for(lock, quit_check_interval);
    }
}

void await_end_of(int end_watch) {
    pollfd watch{end_watch, POLLIN, 0};
    // The timeout is infinite; only EINTR retries, and any other poll error returns at once.
    while (::poll(&watch, 1, -1) < 0 && errno == EINTR) {}
}

void queue_notch_mail(const AppHandle& app, News news) {
    log("shows new mail at the top of the screen ({})", news.count);
    // A loop that has ended shows nothing more; the item is dropped.
    app.post_to_main([app, news = std::move(news)] { show_news_on_main_thread(app, news); });
}

void read_backend_messages(AppHandle app, uint64_t run, UniqueFd output, const std::shared_future<void>& errors_read,
                           UniqueFd backend_end) {
    Shell& shell = app.state<Shell>();
    auto backlog = std::make_shared<MainThreadBacklog>();
    // Passed to the exit report, where a zero exit status counts as success only after a usable
    // ready.
    bool ready_seen = false;
    // backend_end lets the reader stop when the backend ends, even if a leftover process still
    // holds the pipe.
    LineReader reader(output.get(), backend_end.get(), backend_line_limit);
    auto read = read_output_lines(reader, STDOUT_FILENO, [&](Told& told) {
        // An outdated run's message is still consumed, not passed through.
        if (!current(shell, run)) return;
        if (auto* ready = std::get_if<told::Ready>(&told)) {
            std::optional<Url> origin = Url::parse(ready->origin);
            std::optional<Url> sign_in = Url::parse(ready->sign_in);
            // Both addresses must parse, or the ready is ignored: no origin is set, nothing is
            // navigated and ready_seen stays false.
            if (!origin || !sign_in) return;
            shell.origin.set(std::move(*origin));
            // The sign-in page loads without raising the window.
            backlog->navigate(app, run, std::move(*sign_in), false);
            ready_seen = true;
        } else if (auto* open = std::get_if<told::Open>(&told)) {
            if (std::optional<Url> url = Url::parse(open->url)) backlog->navigate(app, run, std::move(*url), true);
        } else if (auto* unread = std::get_if<told::Unread>(&told)) {
            backlog->show_badge(app, unread->count);
        } else if (auto* failed = std::get_if<told::Failed>(&told)) {
            perform(app, *failed);
        } else {
            if (auto* placed = std::get_if<told::Placed>(&told)) perform(app, *placed);
            if (auto* notify = std::get_if<told::Notify>(&told)) perform(app, *notify);
            backlog->throttle(app);
        }
    });
    // Closing the read end first makes any further backend writes fail instead of filling the pipe
    // during the wait.
    output.reset();
    // A backend that closed its output may still run; its run ends with it,
    // and until then a stop finds it in the shell. After a read error the
    // report ends it instead.
    if (read && backend_end && !reader.watch_fired()) await_end_of(backend_end.get());
    backend_end.reset();
    // The report itself ignores a run that is no longer current.
    report_backend_exit(app, run, ready_seen, errors_read);
}

}  // namespace velmorant
