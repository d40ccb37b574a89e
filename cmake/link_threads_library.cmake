# Places a link to the system's threads library beside the built interface library.
foreach(dir /lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu /lib64 /usr/lib64 /lib /usr/lib
            /lib/aarch64-linux-gnu /usr/lib/aarch64-linux-gnu)
  if(EXISTS "${dir}/${NAME}")
    file(CREATE_LINK "${dir}/${NAME}" "${OUT_DIR}/${NAME}" SYMBOLIC)
    return()
  endif()
endforeach()
message(FATAL_ERROR "threads library ${NAME} not found")
