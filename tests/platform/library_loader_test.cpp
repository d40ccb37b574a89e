/*
 * Tests LoadedLibrary, which loads a shared library by path, looks up its symbols by name and
 * hands its handle over on move or release. It also covers last_load_error, which describes the
 * latest failed load, and process_symbol, which looks names up among the process's own symbols.
 * The C math library stands in as a library that is always present.
 */
#include "platform/library_loader.h"

#include <gtest/gtest.h>

using namespace vz::platform;

namespace {

// The C math library's runtime file name on glibc systems.
constexpr const char* math_library = "libm.so.6";

TEST(LibraryLoader, BindsFunctionsOfALoadedLibraryByName) {
    LoadedLibrary lib = LoadedLibrary::load(math_library);
    ASSERT_TRUE(lib.loaded()) << last_load_error();
    // symbol returns an untyped pointer, so it is cast to cos's C signature before the call;
    // cos(0.0) is exactly 1.0.
    auto cosine = reinterpret_cast<double (*)(double)>(lib.symbol("cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(lib.symbol("vz_no_such_function"), nullptr);
    // A null name gives a null result rather than a lookup.
    EXPECT_EQ(lib.symbol(nullptr), nullptr);
}

TEST(LibraryLoader, AFailedLoadIsEmptyAndTellsWhy) {
    // Both a path that does not exist and an empty path must fail and leave an error text.
    const std::string cases[] = {"/nonexistent/folder/libnothing.so", ""};
    for (const auto& path : cases) {
        LoadedLibrary lib = LoadedLibrary::load(path);
        EXPECT_FALSE(lib.loaded()) << path;
        EXPECT_EQ(lib.symbol("cos"), nullptr);
        EXPECT_FALSE(last_load_error().empty()) << path;
    }
    // The returned object is discarded on purpose: only the error text the load leaves behind is
    // checked, and that text must name the failed path.
    LoadedLibrary::load("/nonexistent/folder/libnothing.so");
    EXPECT_NE(last_load_error().find("/nonexistent/folder/libnothing.so"), std::string::npos) << last_load_error();
}

TEST(LibraryLoader, OwnershipMovesWithTheObject) {
    LoadedLibrary a = LoadedLibrary::load(math_library);
    ASSERT_TRUE(a.loaded());
    LoadedLibrary b(std::move(a));
    // After a move the source is empty and reports itself as not loaded.
    EXPECT_FALSE(a.loaded());
    EXPECT_TRUE(b.loaded());
    LoadedLibrary c;
    c = std::move(b);
    EXPECT_FALSE(b.loaded());
    ASSERT_TRUE(c.loaded());
    LoadedLibrary& itself = c; // a self-move, which the compiler would warn about if written as one
    // Moving an object into itself must keep its library loaded and usable.
    c = std::move(itself);
    EXPECT_TRUE(c.loaded());
    EXPECT_NE(c.symbol("cos"), nullptr);
    // release hands the raw handle to the caller and empties the object, which then owns nothing.
    void* kept = c.release();
    EXPECT_NE(kept, nullptr);
    EXPECT_FALSE(c.loaded());
}

TEST(LibraryLoader, ProcessSymbolsComeFromTheGlobalScope) {
    // These names come from libraries the process has already loaded, not from a library opened by
    // name.
    EXPECT_NE(process_symbol("malloc"), nullptr);
    EXPECT_NE(process_symbol("pthread_mutex_lock"), nullptr);
    EXPECT_EQ(process_symbol("vz_no_such_symbol"), nullptr);
    EXPECT_EQ(process_symbol(nullptr), nullptr);
}

} // namespace
