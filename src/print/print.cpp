#include "print/print.hpp"

namespace velmorant {

void print_on_main_thread(const Window& window) { print_webview(window); }

// A window whose native side is gone prints nothing: the runtime drops the
// operation.
void print_webview(const Window& window) { window.print(print_margin_points); }

}  // namespace velmorant
