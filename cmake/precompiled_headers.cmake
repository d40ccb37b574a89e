# The standard library's headers that most sources of a library include, and Boost.Format where its
# log lines are written, parsed once for the target instead of once per source: a third to a half of
# a source's compile time under clang. g++'s precompiled headers are five times as large (70-90 MB) and
# the compiler cache hashes the file for every source that uses it, which costs about what it saves.
set(VZ_COMMON_STD_HEADERS
  <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <functional> <map> <memory>
  <mutex> <optional> <ostream> <sstream> <string> <string_view> <thread> <vector>)

function(vz_precompile_common_headers target)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "WITH_FORMAT" "" "")
  set(headers ${VZ_COMMON_STD_HEADERS})
  if(arg_WITH_FORMAT)
    list(APPEND headers <boost/format.hpp>)
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
  # Without the headers' times in it, the same precompiled header is the same file in every clone, and
  # the compiler cache finds the sources that use it again.
  target_compile_options(${target} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
endfunction()
