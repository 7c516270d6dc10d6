#include "runtime/sodium_library.hpp"

#include "base/shared_library.hpp"

namespace velmorant {
namespace {

std::expected<SodiumLibrary, std::string> load_sodium_library() {
    auto library = open_shared_library("libsodium.so.23");
    if (!library) return std::unexpected(std::move(library.error()));
    decltype(&::sodium_init) sodium_init = nullptr;
    SodiumLibrary table{};
    // Each function named once, so its text, its field and its prototype agree.
#define VELMORANT_RESOLVE(function) resolve(*library, #function, table.function)
    auto resolved = all_resolved({
        resolve(*library, "sodium_init", sodium_init),
        VELMORANT_RESOLVE(crypto_sign_verify_detached),
        VELMORANT_RESOLVE(crypto_generichash),
        VELMORANT_RESOLVE(crypto_generichash_init),
        VELMORANT_RESOLVE(crypto_generichash_update),
        VELMORANT_RESOLVE(crypto_generichash_final),
    });
    if (!resolved) return std::unexpected(resolved.error());
#undef VELMORANT_RESOLVE
    // Picks the fastest implementations and seeds the generator; the other
    // functions may be called only after it.
    if (sodium_init() < 0) return std::unexpected(std::string("the signature library could not start"));
    return table;
}

}  // namespace

const std::expected<SodiumLibrary, std::string>& sodium_library() {
    static const std::expected<SodiumLibrary, std::string> library = load_sodium_library();
    return library;
}

}  // namespace velmorant
