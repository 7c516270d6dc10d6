// Resident memory of the pop-down panel across repeated animations: labels
// fading in and out for a few seconds, again and again, on the real GTK
// panel. Prints the resident size after each round; it should stay level
// once the first rounds have warmed the caches.

#include "gtk/gtk_panel.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using namespace velmorant;

long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

LayerTree labels() {
    LayerTree tree;
    for (int i = 0; i < 4; ++i) {
        Layer label;
        label.kind = Layer::Kind::Label;
        label.frame = {20, 10.0 + 20 * i, 300, 18};
        label.text = "A label drawn every frame " + std::to_string(i);
        tree.add(LayerTree::root, label);
    }
    return tree;
}

void run_for(std::chrono::milliseconds time) {
    auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
}

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "panel_memory_bench: no display\n");
        return 1;
    }
    int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
    GtkPanel panel;
    LayerTree tree = labels();
    panel.show(tree, {100, 100, 400, 120});
    SystemClock clock;
    std::printf("panel_memory_bench: resident KiB before: %ld\n", resident_kib());
    for (int round = 1; round <= rounds; ++round) {
        // One second of fading per round, as a pop-down's phases would.
        for (LayerId id = 1; id < tree.layers.size(); ++id) {
            Layer& label = tree.at(id);
            animate_layer(label, key_alpha, round % 2 ? 0.2 : 1.0, {0.4f, 0.0f, 0.2f, 1.0f}, std::chrono::seconds(1),
                          clock.now());
        }
        panel.changed();
        run_for(std::chrono::milliseconds(1100));
        std::printf("panel_memory_bench: round %d resident KiB: %ld\n", round, resident_kib());
    }
    panel.hide();
    return 0;
}
