#pragma once

#include <bit>
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

namespace velmorant {

// A shared library the process opened while running, for code that only a
// rare path needs: it is mapped when first used instead of at every start.
// It is never closed, so the functions taken from it stay valid on every
// thread for the life of the process.
struct SharedLibrary {
    std::string soname;
    void* handle = nullptr;
};

// Opens the library by its soname (e.g. "libarchive.so.13"). All its symbols
// are bound now, so a broken install is this error rather than a crash at
// some later call, and they stay local, so they never stand in for another
// library's. Any thread.
std::expected<SharedLibrary, std::string> open_shared_library(std::string_view soname);

// The address of the symbol `name` in the library. Any thread.
std::expected<void*, std::string> find_symbol(const SharedLibrary& library, const char* name);

// Points `function` at the library's `name`. The pointer's type is the
// caller's prototype, best written decltype(&::name) so the library's own
// header stays the one source of it. Any thread.
template <typename Function>
std::expected<void, std::string> resolve(const SharedLibrary& library, const char* name, Function*& function) {
    auto address = find_symbol(library, name);
    if (!address) return std::unexpected(std::move(address.error()));
    function = std::bit_cast<Function*>(*address);
    return {};
}

// The first failure among `resolved` (the results of resolve() for each
// function of a table), or success when there is none. Any thread.
std::expected<void, std::string> all_resolved(std::initializer_list<std::expected<void, std::string>> resolved);

// Opens `soname` and fills a `Table` of its functions: `fill(library, table)`
// resolves each field, mostly with VELMORANT_RESOLVE, and returns the first
// failure (all_resolved) or its own. Any thread.
template <typename Table, typename Fill>
std::expected<Table, std::string> load_function_table(std::string_view soname, Fill fill) {
    auto library = open_shared_library(soname);
    if (!library) return std::unexpected(std::move(library.error()));
    Table table{};
    if (auto filled = fill(*library, table); !filled) return std::unexpected(std::move(filled.error()));
    return table;
}

}  // namespace velmorant

// In a fill function of load_function_table, whose parameters are `library`
// and `table`: points the field `function` at the library's function of that
// name. Each function is named once, so its text, its field and its prototype
// (the field's decltype(&::function)) agree.
#define VELMORANT_RESOLVE(function) ::velmorant::resolve(library, #function, table.function)
