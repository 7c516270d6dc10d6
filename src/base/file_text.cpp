/*
 * Reads a whole file as bytes into a string. A file that cannot be opened, or that fails during
 * the read, gives none.
 */
#include "base/file_text.hpp"

#include <fstream>
#include <sstream>

namespace velmorant {

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    // Only a read error counts as failure; an empty file gives an empty string.
    if (file.bad()) return std::nullopt;
    return std::move(text).str();
}

}  // namespace velmorant
