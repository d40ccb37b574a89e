# Where the build puts the files a program runs (the library, velksim, ...): constants `vz::built::<name>`
# of a source the build writes for that program, and `VZ_BUILT_<NAME>` defined where the file exists.
# On the compile line the paths would differ from clone to clone, and every source of the program would
# miss the compiler cache.
function(vz_built_file target name path)
  get_property(entries TARGET ${target} PROPERTY VZ_BUILT_FILES)
  if(NOT entries)
    # A deferred call's arguments are read when it runs: the target's name goes in as text.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL vz_write_built_files [[${target}]])")
  endif()
  set_property(TARGET ${target} APPEND PROPERTY VZ_BUILT_FILES "${name}")
  set_property(TARGET ${target} PROPERTY VZ_BUILT_FILE_${name} "${path}")
  string(TOUPPER ${name} upper)
  target_compile_definitions(${target} PRIVATE VZ_BUILT_${upper})
endfunction()

function(vz_write_built_files target)
  get_property(names TARGET ${target} PROPERTY VZ_BUILT_FILES)
  set(content "// Written by the build: where it put the files that ${target} runs.\nnamespace vz::built {\n")
  foreach(name IN LISTS names)
    get_property(path TARGET ${target} PROPERTY VZ_BUILT_FILE_${name})
    string(APPEND content "extern const char* const ${name};\nconst char* const ${name} = \"${path}\";\n")
  endforeach()
  string(APPEND content "} // namespace vz::built\n")
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}_built_files.cpp)
  file(GENERATE OUTPUT ${source} CONTENT "${content}")
  target_sources(${target} PRIVATE ${source})
endfunction()
