#pragma once

#include "desktop/window.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmorant {

class SimPlatform;

// A simulated window: it records every effect in public fields and lets the
// test play the page and the user. Main (test) thread only.
class SimWindow final : public PlatformWindow {
public:
    SimWindow(SimPlatform& platform, const WindowSpec& built, WindowDelegate& delegate);
    ~SimWindow() override;

    // --- PlatformWindow ---
    void navigate(const std::string& url) override;
    bool evaluate_script(const std::string& script) override;
    std::optional<std::string> url() const override { return current_url; }
    void show() override;
    void hide() override;
    void minimize() override;
    void unminimize() override;
    void focus() override;
    bool is_visible() const override { return visible; }
    bool is_focused() const override { return focused; }
    Theme theme() const override { return system_theme; }
    bool set_background_color(Rgba color) override;
    bool set_webview_background_color(Rgba color) override;
    void start_dragging() override { ++drags; }
    void toggle_maximize() override;
    void clear_caches(std::function<void()> done) override;
    void print(double margin_points) override { prints.push_back(margin_points); }

    // --- the test plays the page and the user ---

    // A navigation of the top frame (or another kind): asks the rule and, when
    // allowed, loads the page (started, then finished). Answers the rule.
    bool load(const std::string& url, NavigationKind kind = NavigationKind::TopFrame);
    // A download the user asked for: answers the rule.
    bool request_download(const std::string& url);
    // A top-frame navigation that the rule allows but that fails before it
    // commits (a refused connection): nothing loads. Answers the rule.
    bool fail_load(const std::string& url, const std::string& reason);
    // The web process under the shown page ends.
    void end_web_process(const std::string& reason);
    // The page sends a bridge request; the answer text lands in `answers`.
    void send(const std::string& body, const std::optional<std::string>& origin = std::nullopt, bool top_frame = true);
    void fire(const WindowEvent& event);
    // The user closes the window (close button).
    void request_close() { fire({WindowEvent::Kind::CloseRequested}); }
    void change_theme(Theme theme);
    // Finishes pending cache removals.
    void finish_cache_removals();

    // --- what happened ---
    const WindowSpec spec;
    std::optional<std::string> current_url;
    std::vector<std::string> navigations;  // every navigate() call
    std::vector<std::string> loaded;       // every page that finished loading
    std::vector<std::string> scripts;      // every evaluated script
    std::vector<std::string> answers;      // bridge answer texts, in order
    std::vector<std::string> calls;        // "show", "hide", "minimize", "unminimize", "focus" in order
    std::vector<Rgba> window_colors;
    std::vector<Rgba> webview_colors;
    std::vector<double> prints;
    int drags = 0;
    int maximize_toggles = 0;
    int cache_clears = 0;
    bool visible = false;
    bool focused = false;
    bool minimized = false;
    bool maximized = false;
    Theme system_theme = Theme::Light;

    // --- failure switches ---
    bool fail_scripts = false;
    bool fail_colors = false;

private:
    SimPlatform& platform_;
    WindowDelegate& delegate_;
    std::vector<std::function<void()>> pending_cache_removals_;
};

}  // namespace velmorant
