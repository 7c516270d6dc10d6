#pragma once

#include <string>
#include <string_view>

namespace velmorant {

// Rules for "/"-separated URL paths, held serialized ("/a/b", "" for no
// segments) as the parser builds them.

// ".", or "%2e" in any case.
bool is_single_dot_segment(std::string_view segment);
// "..", or with either dot written "%2e" in any case.
bool is_double_dot_segment(std::string_view segment);

// "C:" or "C|": a Windows drive as file: URLs write it.
bool is_windows_drive_letter(std::string_view text);
// A drive letter followed by the end or by "/", "\", "?" or "#".
bool starts_with_windows_drive_letter(std::string_view text);
// The first segment of a path, with its "/", when it is a drive ("/C:"); else "".
std::string_view leading_drive_segment(std::string_view path);

// Removes the last segment, except that a file: URL keeps its drive, so that
// "file:///C:/.." stays on C:.
void shorten_path(std::string& path, bool file_scheme);

}  // namespace velmorant
