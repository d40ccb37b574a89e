// The library's load as a host pays it: a fresh process that dlopens the library, makes its first call
// (PassThruOpen with no device present, which a host that shows no dialog gets back as an error) and
// reads its own resident memory and mapped shared objects; the same process without the library is the
// empty one it is compared with.
#pragma once
#include <optional>
#include <string>

namespace vz::bench {

struct LoadFigures {
    double microseconds = 0;   // dlopen + first call; 0 for the empty process
    double resident_kib = 0;   // VmRSS after it
    double shared_objects = 0; // distinct shared objects mapped
    bool qt_mapped = false;
};

// The probe's own side, run by `velkbench --load-probe LIBRARY` (or "-" for the empty process): prints
// one line of figures and returns the exit code.
int run_load_probe(const char* library);

// Starts `self --load-probe library` with `device_dir` as its device folder and reads its figures.
std::optional<LoadFigures> probe_load(const std::string& self, const std::string& library,
                                      const std::string& device_dir);

} // namespace vz::bench
