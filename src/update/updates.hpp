#pragma once

#include "base/locked.hpp"
#include "runtime/clock.hpp"
#include "runtime/updater.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmorant {

// A downloaded update whose signature held.
struct PendingUpdate {
    Release release;
    std::vector<uint8_t> archive;
};

// What every part of the updater shares, registered empty before the
// application is built. Each field guards itself; no code holds two of
// these locks at once, nor one across a dialog or network work.
struct Updates {
    Locked<std::optional<Instant>> last_prompt;  // when the restart prompt last showed
    Locked<std::optional<PendingUpdate>> pending;
    std::atomic<bool> checking{false};      // one check at a time
    std::atomic<bool> user_asked{false};    // someone waits for the running or next check's answer
    std::atomic<bool> prompting{false};     // one restart prompt at a time
    std::atomic<bool> move_offered{false};  // the automatic move offer, once per run
};

// Where the running copy lives.
struct BundleLocation {
    enum class Kind { Bundle, Translocated, NotWritable, NotABundle };
    Kind kind = Kind::NotABundle;
    std::filesystem::path bundle;  // for Bundle
};

// Classifies the path of the running executable (empty: unknown).
BundleLocation bundle_location(const std::string& executable);

}  // namespace velmorant
