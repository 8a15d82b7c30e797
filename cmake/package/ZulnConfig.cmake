# The installed zuln.dll for C++ programs: find_package(Zuln REQUIRED) gives
# the imported target Zuln::zuln (the DLL, its import library with the
# C-friendly link names, and include/ with the public headers and their
# C++ binding). Programs built with the i686 mingw-w64 compiler link it as
#   target_link_libraries(app PRIVATE Zuln::zuln)
# and need zuln.dll beside them (or on the path) when they run. The per-thread
# cache module comes in both forms: Zuln::zuln_mt (zuln-mt.dll, which installs
# itself when it is loaded; it too goes beside the program) and
# Zuln::zuln_mt_static (the program calls ZulnMt::Install()); <zuln/mt.h>.
get_filename_component(_zuln_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET Zuln::zuln)
  add_library(Zuln::zuln SHARED IMPORTED)
  set_target_properties(Zuln::zuln PROPERTIES
    IMPORTED_LOCATION "${_zuln_prefix}/bin/zuln.dll"
    IMPORTED_IMPLIB "${_zuln_prefix}/lib/libzuln.dll.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_zuln_prefix}/include"
    INTERFACE_COMPILE_FEATURES cxx_std_20)
endif()
if(NOT TARGET Zuln::zuln_mt)
  add_library(Zuln::zuln_mt SHARED IMPORTED)
  set_target_properties(Zuln::zuln_mt PROPERTIES
    IMPORTED_LOCATION "${_zuln_prefix}/bin/zuln-mt.dll"
    IMPORTED_IMPLIB "${_zuln_prefix}/lib/libzuln-mt.dll.a"
    INTERFACE_LINK_LIBRARIES Zuln::zuln)
endif()
if(NOT TARGET Zuln::zuln_mt_static)
  add_library(Zuln::zuln_mt_static STATIC IMPORTED)
  set_target_properties(Zuln::zuln_mt_static PROPERTIES
    IMPORTED_LOCATION "${_zuln_prefix}/lib/libzuln_mt_static.a"
    INTERFACE_LINK_LIBRARIES "Zuln::zuln;kernel32")
endif()
set(Zuln_FOUND TRUE)
unset(_zuln_prefix)
