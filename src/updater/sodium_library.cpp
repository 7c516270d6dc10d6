/*
 * Loads the shared libsodium on the first call, fills a SodiumLibrary with its verify and hash
 * functions, and starts the library before handing the table out. Every later call gets the same
 * stored result, whether table or error.
 */
#include "updater/sodium_library.hpp"

#include "base/shared_library.hpp"

namespace velmorant {

const std::expected<SodiumLibrary, std::string>& sodium_library() {
    // A function-local static: its loader runs once even when threads make their first calls
    // together, and a failure is kept rather than retried.
    static const auto functions = load_function_table<SodiumLibrary>(
        "libsodium.so.23", [](const SharedLibrary& library, SodiumLibrary& table) -> std::expected<void, std::string> {
            // sodium_init is resolved into a local, not the table, because only this loader calls
            // it.
            decltype(&::sodium_init) sodium_init = nullptr;
            auto resolved = all_resolved({
                resolve(library, "sodium_init", sodium_init),
                VELMORANT_RESOLVE(crypto_sign_verify_detached),
                VELMORANT_RESOLVE(crypto_generichash),
                VELMORANT_RESOLVE(crypto_generichash_init),
                VELMORANT_RESOLVE(crypto_generichash_update),
                VELMORANT_RESOLVE(crypto_generichash_final),
            });
            // A missing symbol returns here, before sodium_init is ever called.
            if (!resolved) return resolved;
            // Picks the fastest implementations and seeds the generator; the
            // other functions may be called only after it.
            if (sodium_init() < 0) return std::unexpected(std::string("the signature library could not start"));
            return {};
        });
    return functions;
}

}  // namespace velmorant
