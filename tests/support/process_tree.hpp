#pragma once

// What /proc says of other processes: their children, names, command lines.

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace velmorant::testing {

// The fields of /proc/<pid>/stat: the name (in parentheses, which may hold
// spaces and parentheses itself), then the state and the parent.
struct ProcessStat {
    std::string name;
    char state = 0;
    pid_t parent = 0;
};

inline std::optional<ProcessStat> process_stat(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    ProcessStat found{.name = line.substr(open + 1, close - open - 1)};
    std::istringstream rest(line.substr(close + 1));
    if (!(rest >> found.state >> found.parent)) return std::nullopt;
    return found;
}

// The processes whose parent is `parent`.
inline std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> children;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        pid_t pid = std::stoi(name);
        if (auto stat = process_stat(pid); stat && stat->parent == parent) children.push_back(pid);
    }
    return children;
}

// Running or sleeping, as opposed to gone or a zombie waiting for its reaper.
inline bool is_alive(pid_t pid) {
    auto stat = process_stat(pid);
    return stat && stat->state != 'Z';
}

// The command line, its arguments joined by NUL bytes, without the last.
inline std::string command_line_of(pid_t pid) {
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    std::string arguments(std::istreambuf_iterator<char>(cmdline), {});
    while (!arguments.empty() && arguments.back() == '\0') arguments.pop_back();
    return arguments;
}

// The backend among the children of `parent` (WebKit's processes are
// children too): the one that runs "server.mjs".
inline std::optional<pid_t> backend_of(pid_t parent) {
    for (pid_t child : children_of(parent)) {
        if (command_line_of(child).ends_with("server.mjs")) return child;
    }
    return std::nullopt;
}

}  // namespace velmorant::testing
