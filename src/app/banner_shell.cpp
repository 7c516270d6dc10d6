#include "app/banner_shell.hpp"

#include "app/startup.hpp"
#include "app/main_window_actions.hpp"

namespace velmorant {

std::shared_ptr<BannerShell> make_banner_shell() {
    return std::make_shared<BannerShell>(BannerShell{
        .in_app_bundle = [] { return in_app_bundle(); },
        .open_in_main_window = open_in_main_window,
        .show_main_window = show_main_window,
    });
}

}  // namespace velmorant
