/*
 * Scans the launch arguments in order and returns fixed text for the first --help or --version it
 * meets, or none when neither appears.
 */
#include "app/command_line_answer.hpp"

#include "config/app_context.hpp"

#include <fmt/format.h>

namespace velmorant {

std::optional<std::string> command_line_answer(const std::vector<std::string>& args) {
    // Arguments that are neither flag are passed over, so "velmorant mailto:x --version" still
    // answers with the version.
    for (const std::string& arg : args) {
        if (arg == "--version") return fmt::format("Velmorant {}\n", program_version());
        if (arg == "--help") {
            return "Usage: velmorant [mailto:LINK]\n"
                   "A desktop window around the local mail backend.\n"
                   "A mailto: link is handed to the backend's page. With a copy already\n"
                   "running, a launch brings its window forward and ends.\n"
                   "\n"
                   "  --help       show this text and end\n"
                   "  --version    show the version and end\n"
                   "\n"
                   "VELMORANT_UPDATE=off switches the update checks off.\n";
        }
    }
    return std::nullopt;
}

}  // namespace velmorant
