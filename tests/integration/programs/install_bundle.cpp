// Installs an archive over a bundle with the real installer and ends itself
// with SIGKILL at a chosen point, as a crash or a power cut would.
//   install_bundle <archive> <bundle> <no-exchange|exchange> <step to die after|none> [version]

#include "updater/bundle_install.hpp"

#include <csignal>
#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
    using velmorant::InstallStep;
    if (argc != 5 && argc != 6) return 2;
    std::string_view die_after = argv[4];
    auto name = [](InstallStep step) -> std::string_view {
        switch (step) {
        case InstallStep::Unpacked: return "unpacked";
        case InstallStep::Swapped: return "swapped";
        }
        return "";
    };
    velmorant::InstallOptions options;
    options.exchange = std::string_view(argv[3]) == "exchange";
    if (argc == 6) options.version = argv[5];
    options.after_step = [&](InstallStep step) {
        if (name(step) == die_after) std::raise(SIGKILL);
    };
    auto installed = velmorant::install_bundle_archive(argv[1], argv[2], options);
    if (!installed) std::fprintf(stderr, "%s\n", installed.error().c_str());
    return installed ? 0 : 1;
}
