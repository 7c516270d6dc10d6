#pragma once

#include "platform/alerts.hpp"

namespace velmorant {

// Alerts as GtkMessageDialogs run modally; a time-out ends the dialog
// without a button.
class GtkAlerts final : public Alerts {
public:
    AlertAnswer run_modal(const AlertSpec& spec) override;
};

}  // namespace velmorant
