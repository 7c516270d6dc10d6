#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmorant {

// A perfect hash over the embedded pages' paths. The page packer picks the
// seed and the displacement pair so that every path lands in a slot of its
// own; a lookup is then one hash and one comparison. The packer and the
// program share this header, so both place a path alike.
struct PathSlots {
    uint64_t seed = 0;
    uint32_t d1 = 0;
    uint32_t d2 = 0;
};

// FNV-1a, with the seed folded into the offset basis.
constexpr uint64_t path_hash(std::string_view path, uint64_t seed) {
    uint64_t hash = 0xcbf29ce484222325ULL ^ seed;
    for (char c : path) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// The slot of `path` in a table of `count` slots (count > 0).
constexpr size_t path_slot(std::string_view path, PathSlots slots, size_t count) {
    uint64_t hash = path_hash(path, slots.seed);
    auto high = static_cast<uint32_t>(hash >> 32);
    auto low = static_cast<uint32_t>(hash);
    return (slots.d2 + high * slots.d1 + low) % count;  // 32-bit wrap-around is meant
}

}  // namespace velmorant
