#pragma once

#include "platform/alerts.hpp"

namespace velmorant {

// Alerts as GtkMessageDialogs run modally; a time-out answers the dialog's
// abort response.
class GtkAlerts final : public Alerts {
public:
    std::optional<size_t> run_modal(const AlertSpec& spec) override;
};

}  // namespace velmorant
