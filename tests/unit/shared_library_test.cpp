/*
 * Tests open_shared_library and resolve against the system's libm and libc. Failures come back as
 * one-line error strings that name the library or the symbol, and a found symbol is stored into a
 * function pointer of the caller's type.
 */
#include "base/shared_library.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace velmorant {
namespace {

TEST(SharedLibrary, AMissingLibraryOrSymbolIsAnErrorThatNamesIt) {
    auto missing = open_shared_library("libvelmorant-absent.so.0");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("libvelmorant-absent.so.0 cannot be loaded: ")) << missing.error();
    EXPECT_NE(missing.error().find("No such file"), std::string::npos) << missing.error();
    // The loader's message is kept on a single line.
    EXPECT_EQ(missing.error().find('\n'), std::string::npos) << missing.error();

    auto libm = open_shared_library("libm.so.6");
    ASSERT_TRUE(libm) << libm.error();
    double (*function)(double) = nullptr;
    auto absent = resolve(*libm, "velmorant_absent_function", function);
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error(), "libm.so.6 cannot be used: it has no velmorant_absent_function");
    // A failed lookup leaves the pointer null.
    EXPECT_EQ(function, nullptr);
}

TEST(SharedLibrary, AResolvedFunctionHasItsPrototypeAndWorks) {
    auto libm = open_shared_library("libm.so.6");
    ASSERT_TRUE(libm) << libm.error();
    double (*square_root)(double) = nullptr;
    ASSERT_TRUE(resolve(*libm, "sqrt", square_root));
    // 6.25 and 2.5 are exact in binary floating point, so the exact equality check is sound.
    EXPECT_EQ(square_root(6.25), 2.5);

    auto libc = open_shared_library("libc.so.6");
    ASSERT_TRUE(libc) << libc.error();
    decltype(&::strlen) length = nullptr;
    ASSERT_TRUE(resolve(*libc, "strlen", length));
    EXPECT_EQ(length("seven!!"), 7u);
}

}  // namespace
}  // namespace velmorant
