#pragma once

#include <sodium.h>

#include <expected>
#include <string>

namespace velmorant {

// The libsodium functions the signature check calls. Only checking a
// downloaded update needs them, so the library is mapped then, not at every
// start. Each field has the name and the prototype of the function it points
// to.
struct SodiumLibrary {
    decltype(&::crypto_sign_verify_detached) crypto_sign_verify_detached;
    decltype(&::crypto_generichash) crypto_generichash;
    decltype(&::crypto_generichash_init) crypto_generichash_init;
    decltype(&::crypto_generichash_update) crypto_generichash_update;
    decltype(&::crypto_generichash_final) crypto_generichash_final;
};

// The functions of "libsodium.so.23", loaded and started by the first call
// and kept; a library that cannot be loaded or started is the same error on
// every call. Any thread.
const std::expected<SodiumLibrary, std::string>& sodium_library();

}  // namespace velmorant
