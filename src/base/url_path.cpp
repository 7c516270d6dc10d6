/*
 * Recognizes the path segments a URL parser treats specially: dot segments, including their
 * percent-encoded forms, and Windows drive letters. It also pops the last segment off a serialized
 * path while keeping a file: drive root.
 */
#include "base/url_path.hpp"

namespace velmorant {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        // Folds only ASCII A to Z to lower case, so `lower` must already be lower case. With that,
        // "%2E" and "%2e" both match "%2e".
        char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != lower[i]) return false;
    }
    return true;
}

}  // namespace

bool is_single_dot_segment(std::string_view segment) { return segment == "." || equals_ignoring_case(segment, "%2e"); }

bool is_double_dot_segment(std::string_view segment) {
    return segment == ".." || equals_ignoring_case(segment, ".%2e") || equals_ignoring_case(segment, "%2e.") ||
           equals_ignoring_case(segment, "%2e%2e");
}

bool is_windows_drive_letter(std::string_view text) {
    return text.size() == 2 && is_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool starts_with_windows_drive_letter(std::string_view text) {
    if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2))) return false;
    if (text.size() == 2) return true;
    char third = text[2];
    return third == '/' || third == '\\' || third == '?' || third == '#';
}

std::string_view leading_drive_segment(std::string_view path) {
    // Example: "/C:/x" and "/C:" give "/C:". "/C|" gives "" because only ':' counts here, unlike
    // is_windows_drive_letter.
    bool drive = path.size() >= 3 && path[0] == '/' && is_alpha(path[1]) && path[2] == ':' &&
                 (path.size() == 3 || path[3] == '/');
    return drive ? path.substr(0, 3) : std::string_view();
}

void shorten_path(std::string& path, bool file_scheme) {
    // A file: path of exactly "/C:" is left whole, so ".." cannot climb above the drive. Otherwise
    // "/a/b" becomes "/a", "/a" becomes "", and "" stays "" because rfind finds no slash.
    if (file_scheme && path.size() == 3 && !leading_drive_segment(path).empty()) return;
    size_t last_slash = path.rfind('/');
    if (last_slash != std::string::npos) path.resize(last_slash);
}

}  // namespace velmorant
