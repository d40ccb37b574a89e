# `cmake --install`: the library in a folder of its own under the library folder, with the link to the
# threads library that it binds from its own folder (beside the system's libraries that link would
# stand for the system's own file) and the plugin that draws its dialogs; the header, velksim, and the
# example registration files with FunctionLibrary naming the installed library; the library binding with
# its header and its own copy of the plugin, where it is built; Dialtuner, which finds both through its
# run path.
include(GNUInstallDirs)

set(VZ_INSTALL_LIBRARY_DIR "${CMAKE_INSTALL_LIBDIR}/velkordrive")
# The folder of the libraries that the example registration files name.
set(VZ_EXAMPLE_LIBRARY_DIR "/usr/local/lib/velkordrive/")

# Both binary forms of the library, beside one threads-library link.
install(TARGETS velkqx32 velkqx32_lp64 LIBRARY DESTINATION "${VZ_INSTALL_LIBRARY_DIR}")
# The dialogs' drawing, loaded from beside each library that shows dialogs.
install(TARGETS vzdialogs_qt LIBRARY DESTINATION "${VZ_INSTALL_LIBRARY_DIR}")
install(CODE "
  execute_process(COMMAND \"${CMAKE_COMMAND}\"
    -DOUT_DIR=\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${VZ_INSTALL_LIBRARY_DIR}
    -DNAME=${VZ_THREADS_LIBRARY_NAME}
    -P \"${PROJECT_SOURCE_DIR}/cmake/link_threads_library.cmake\"
    COMMAND_ERROR_IS_FATAL ANY)
  message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${VZ_INSTALL_LIBRARY_DIR}/${VZ_THREADS_LIBRARY_NAME}\")
")
install(FILES "${PROJECT_SOURCE_DIR}/include/velkqx32.h" DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
if(TARGET apigate)
  install(TARGETS apigate vzdialogs_qt LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}")
  install(FILES "${PROJECT_SOURCE_DIR}/include/apigate.h" DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
endif()
if(TARGET velksim)
  install(TARGETS velksim RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
endif()
if(TARGET Dialtuner)
  install(TARGETS Dialtuner RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
endif()

# The prefix is known only at install time (`cmake --install --prefix` may change it).
install(CODE "
  set(library_dir \"\${CMAKE_INSTALL_PREFIX}/${VZ_INSTALL_LIBRARY_DIR}/\")
  set(staged \"${CMAKE_BINARY_DIR}/examples/registry\")
  file(MAKE_DIRECTORY \"\${staged}\")
  foreach(hive machine user)
    file(READ \"${PROJECT_SOURCE_DIR}/examples/registry/\${hive}.reg\" text)
    string(REPLACE \"${VZ_EXAMPLE_LIBRARY_DIR}\" \"\${library_dir}\" text \"\${text}\")
    file(WRITE \"\${staged}/\${hive}.reg\" \"\${text}\")
  endforeach()
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/velkordrive/registry\" TYPE FILE
       FILES \"\${staged}/machine.reg\" \"\${staged}/user.reg\")
")
