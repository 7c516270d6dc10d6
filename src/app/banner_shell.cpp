/*
 * Builds the notification hooks; the bundle test calls in_app_bundle afresh on each call.
 */
#include "app/banner_shell.hpp"

#include "app/startup.hpp"

namespace velmorant {

std::shared_ptr<BannerShell> make_banner_shell() {
    return std::make_shared<BannerShell>(BannerShell{
        .in_app_bundle = [] { return in_app_bundle(); },
    });
}

}  // namespace velmorant
