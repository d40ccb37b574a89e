// Where the build put the files the tests run, from a source the build writes for each test program
// (cmake/built_files.cmake); VZ_BUILT_<NAME> tells whether this program has the file.
#pragma once

namespace vz::built {

extern const char* const library;     // libvelkqx32.so
extern const char* const library_dir; // its folder, with the threads-library link and the dialogs' plugin
extern const char* const velksim;
extern const char* const can_session; // the sample host of examples/
extern const char* const apigate;
extern const char* const dialtuner;
extern const char* const dialtuner_stub;
extern const char* const dialtuner_enumeration_only;
extern const char* const fixture_all_exports;
extern const char* const fixture_j2534_exports;
extern const char* const fixture_j2534_over_library;
extern const char* const fixture_unresolved;
extern const char* const partial_threads;
extern const char* const exit_host; // a host that ends while its threads are inside calls
extern const char* const open_host; // a host that opens one device and says what the open returned
extern const char* const examples_dir; // examples/ of the source tree

} // namespace vz::built
