#include "base/shared_library.hpp"

#include <fmt/format.h>

#include <dlfcn.h>

namespace velmorant {
namespace {

// dlerror() is per thread and cleared by reading it.
std::string last_dl_error() {
    const char* text = ::dlerror();
    return text ? text : "no reason given";
}

}  // namespace

std::expected<SharedLibrary, std::string> open_shared_library(std::string_view soname) {
    std::string name(soname);
    void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return std::unexpected(fmt::format("{} cannot be loaded: {}", name, last_dl_error()));
    return SharedLibrary{std::move(name), handle};
}

std::expected<void*, std::string> find_symbol(const SharedLibrary& library, const char* name) {
    void* address = ::dlsym(library.handle, name);
    if (address) return address;
    ::dlerror();  // cleared, so no later caller on this thread reads this failure as its own
    return std::unexpected(fmt::format("{} cannot be used: it has no {}", library.soname, name));
}

std::expected<void, std::string> all_resolved(std::initializer_list<std::expected<void, std::string>> resolved) {
    for (const auto& each : resolved) {
        if (!each) return each;
    }
    return {};
}

}  // namespace velmorant
