# The installed zuln.dll for C++ programs: find_package(Zuln REQUIRED) gives
# the imported target Zuln::zuln (the DLL, its import library with the
# C-friendly link names, and include/ with the public headers and their
# C++ binding). Programs built with the i686 mingw-w64 compiler link it as
#   target_link_libraries(app PRIVATE Zuln::zuln)
# and need zuln.dll beside them (or on the path) when they run.
get_filename_component(_zuln_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET Zuln::zuln)
  add_library(Zuln::zuln SHARED IMPORTED)
  set_target_properties(Zuln::zuln PROPERTIES
    IMPORTED_LOCATION "${_zuln_prefix}/bin/zuln.dll"
    IMPORTED_IMPLIB "${_zuln_prefix}/lib/libzuln.dll.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_zuln_prefix}/include"
    INTERFACE_COMPILE_FEATURES cxx_std_20)
endif()
set(Zuln_FOUND TRUE)
unset(_zuln_prefix)
