// j2534device as a host uses it, linked against libapigate.so: binding libraries by path, the errors
// it throws, and copies that each hold a load of their own.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "apigate.h"
#include "binding_support.h"
#include "support/built_files.h"
#include "support/temp_environment.h"
#include "support/wide_text.h"

namespace {

using binding_test::fields;
using binding_test::resident;
using binding_test::thrown_text;

// The fixture libraries differ in what they export: all seventeen entry points, only the fourteen
// J2534 ones, those fourteen over a library that has all, and one whose calls cannot be resolved.
const char* const all_exports = vz::built::fixture_all_exports;
const char* const j2534_exports = vz::built::fixture_j2534_exports;
const char* const j2534_over_library = vz::built::fixture_j2534_over_library;
const char* const unresolved = vz::built::fixture_unresolved;
constexpr const char* no_dll_found = "No J2534 v0404 DLL found!";
// Field numbers run from 1 to 17, so -1 tells a null entry point apart from any answer.
constexpr int32_t unbound = -1;

using vz::test::wide;

// What each entry point answers (the fixtures answer their field's number), `unbound` when null.
std::vector<int32_t> answers(const j2534device& d)
{
    // Every call gets null or zero arguments: only each entry point's return value is compared.
    PASSTHRU_MSG* msg = nullptr;
    uint32_t* number = nullptr;
    // Generic over the entry point's type and arguments, so one lambda serves all seventeen
    // signatures and calls none that is null.
    auto answer = [](auto* entry_point, auto... arguments) { return entry_point ? entry_point(arguments...) : unbound; };
    // Listed in field order, so element i holds the answer of field i + 1.
    return {
        answer(d.PassThruOpen, nullptr, number),
        answer(d.PassThruClose, 0u),
        answer(d.PassThruConnect, 0u, 0u, 0u, 0u, number),
        answer(d.PassThruDisconnect, 0u),
        answer(d.PassThruReadMsgs, 0u, msg, number, 0u),
        answer(d.PassThruWriteMsgs, 0u, msg, number, 0u),
        answer(d.PassThruStartPeriodicMsg, 0u, msg, number, 0u),
        answer(d.PassThruStopPeriodicMsg, 0u, 0u),
        answer(d.PassThruStartMsgFilter, 0u, 0u, msg, msg, msg, number),
        answer(d.PassThruStopMsgFilter, 0u, 0u),
        answer(d.PassThruSetProgrammingVoltage, 0u, 0u, 0u),
        answer(d.PassThruReadVersion, 0u, nullptr, nullptr, nullptr),
        answer(d.PassThruGetLastError, nullptr),
        answer(d.PassThruIoctl, 0u, 0u, nullptr, nullptr),
        answer(d.PassThruGetNextNorvex, nullptr, number, nullptr),
        answer(d.PassThruFirmwareUpdate, nullptr, nullptr, nullptr),
        answer(d.PassThruReadDetails, nullptr, nullptr),
    };
}

// For example, numbers(14) gives 1 to 14 followed by three unbound values, which is what a library
// with only the J2534 exports answers.
std::vector<int32_t> numbers(int32_t bound_up_to)
{
    std::vector<int32_t> expected;
    for (int32_t field = 1; field <= 17; ++field)
        expected.push_back(field <= bound_up_to ? field : unbound);
    return expected;
}

TEST(J2534Device, BindsTheEntryPointsByName)
{
    struct Case {
        const char* what;
        const char* path;
        std::vector<int32_t> answers;
    };
    const Case cases[] = {
        {"all seventeen exports", all_exports, numbers(17)},
        {"the fourteen J2534 exports only: the others are null", j2534_exports, numbers(14)},
        {"the fourteen over a library that has all: the others are null still", j2534_over_library, numbers(14)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // The inner scope ends the device before the residency check after it, so the
            // destructor's unload can be seen.
            const j2534device device(wide(c.path).c_str());
            EXPECT_EQ(answers(device), c.answers);
            EXPECT_NE(device.module_handle, nullptr);
            EXPECT_TRUE(resident(c.path));
        }
        // The destructor released the only load.
        EXPECT_FALSE(resident(c.path));
    }
}

// A host closes its devices itself: the binding calls nothing in the library, also not when it goes.
TEST(J2534Device, CallsNothingInTheLibraryOfItsOwn)
{
    // This load of the test's own keeps the library mapped after the device's destructor releases
    // its load, so the call counter can still be read at the end.
    void* own_load = dlopen(all_exports, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(own_load, nullptr) << dlerror();
    const int* calls = static_cast<const int*>(dlsym(own_load, "vz_fixture_calls"));
    ASSERT_NE(calls, nullptr);
    {
        j2534device device(wide(all_exports).c_str());
        const j2534device copy(device);
        device = copy;
        EXPECT_EQ(*calls, 0);
        // Close is the second field, so the fixture answers 2; this is the one call the test makes
        // itself.
        EXPECT_EQ(device.PassThruClose(1), 2);
    }
    // The count is 1: only the test's own Close was counted, and construction, copy, assignment
    // and destruction called nothing.
    EXPECT_EQ(*calls, 1);
    dlclose(own_load);
}

TEST(J2534Device, ALibraryThatCannotBeLoadedIsRefused)
{
    vz::test::TempEnvironment env;
    // The name looks like a library's, but the content is plain text, so only loading it can fail.
    const std::string text_file = env.root() + "/libnot_a_library.so";
    vz::test::TempEnvironment::write_file(text_file, "this is no shared library\n");
    struct Case {
        const char* what;
        std::wstring path;
    };
    const Case cases[] = {
        {"a file that is not a library", wide(text_file)},
        {"a missing path", wide(env.root() + "/libmissing.so")},
        {"a library whose calls cannot be resolved", wide(unresolved)},
        {"an empty path", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(thrown_text([&] { j2534device device(c.path.c_str()); }), no_dll_found);
    }
    // A null path cannot be held in a std::wstring case, so it is tried on its own.
    EXPECT_EQ(thrown_text([] { j2534device device(nullptr); }), no_dll_found);
    // A library that loads but cannot be bound is not left loaded by the refused construction.
    EXPECT_FALSE(resident(unresolved));
}

TEST(J2534Device, ACopyHoldsALoadOfItsOwn)
{
    {
        const j2534device original(wide(all_exports).c_str());
        {
            const j2534device copy(original);
            // Both loads map the same library, so the copy's entry points and handle equal the
            // original's field for field.
            EXPECT_EQ(fields(copy), fields(original));
        }
        // Destroying the copy released only its own load; the original's load keeps the library
        // mapped and answering.
        EXPECT_TRUE(resident(all_exports));
        EXPECT_EQ(answers(original), numbers(17));
    }
    EXPECT_FALSE(resident(all_exports));

    // The copy outlives its source just as well.
    auto original = std::make_unique<j2534device>(wide(j2534_exports).c_str());
    const j2534device copy(*original);
    original.reset();
    EXPECT_EQ(answers(copy), numbers(14));
}

TEST(J2534Device, AssignmentLoadsAgainAndReleasesTheOldLoad)
{
    {
        const j2534device source(wide(all_exports).c_str());
        {
            j2534device target(wide(j2534_exports).c_str());
            // The target drops its load of j2534_exports and takes a load of the source's library
            // of its own.
            target = source;
            EXPECT_EQ(fields(target), fields(source));
            // Nothing holds the target's old library any more: its load was not leaked.
            EXPECT_FALSE(resident(j2534_exports));
            EXPECT_EQ(answers(target), numbers(17));
        }
        EXPECT_TRUE(resident(all_exports));
        EXPECT_EQ(answers(source), numbers(17));
    }
    EXPECT_FALSE(resident(all_exports));

    {
        j2534device device(wide(all_exports).c_str());
        const std::array<void*, 18> before = fields(device);
        auto& same = device;
        // Assigning through a reference to itself leaves every field unchanged and the library
        // still answering: no load is released or lost.
        device = same;
        EXPECT_EQ(fields(device), before);
        EXPECT_EQ(answers(device), numbers(17));

        // Two objects of one library, assigned: each still releases exactly its own load.
        j2534device other(wide(all_exports).c_str());
        // Both objects hold loads of one library; after the scope ends, the check below finds it
        // gone, so each destructor released exactly one load.
        other = device;
        EXPECT_EQ(fields(other), before);
    }
    EXPECT_FALSE(resident(all_exports));
}

} // namespace
