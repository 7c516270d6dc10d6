#pragma once

#include "desktop/alerts.hpp"

#include <memory>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace velmorant {

// Alerts as GtkMessageDialogs, modal to the application's active window (or
// centred on the screen, titled, when it has none) and answered through
// their response signal: no nested loop runs while one is open. A long
// message scrolls, so the buttons stay on the screen. Main thread only.
class GtkAlerts final : public Alerts {
public:
    GtkAlerts();
    // Destroys the open alerts without answering them.
    ~GtkAlerts() override;
    GtkAlerts(const GtkAlerts&) = delete;
    GtkAlerts& operator=(const GtkAlerts&) = delete;

    void show(const AlertSpec& spec, AlertDone done) override;
    void close_all() override;

    // The dialogs open now, oldest first; for the tests.
    std::vector<GtkWidget*> open_dialogs() const;

private:
    struct Open;
    static void on_response(GtkWidget* dialog, int response, void* data) noexcept;
    static int on_timeout(void* data) noexcept;
    // Removes `alert` from the open ones, destroys its dialog, then answers.
    void end(Open* alert, AlertAnswer answer);

    std::vector<std::unique_ptr<Open>> open_;
};

}  // namespace velmorant
