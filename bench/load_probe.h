// The library's load as a host pays it: a fresh process of a plain C host (bench/load_host.c) that
// dlopens the library, makes its first call, PassThruOpen with the device present, and reads its own
// resident memory and mapped shared objects; the same host without the library is the empty process
// it is compared with.
#pragma once
#include <optional>
#include <string>

namespace vz::bench {

struct LoadFigures {
    double microseconds = 0;   // dlopen + the first PassThruOpen; 0 for the empty process
    double resident_kib = 0;   // VmRSS after it
    double shared_objects = 0; // distinct shared objects mapped
    bool qt_mapped = false;
};

// Runs `host library` (or "-" for the empty process) and reads its figures; with `load_only` the host
// only loads the object.
std::optional<LoadFigures> probe_load(const std::string& host, const std::string& library, bool load_only = false);

// The C++ runtime that this program (and so the library, built alike) uses.
std::string cpp_runtime_path();

} // namespace vz::bench
