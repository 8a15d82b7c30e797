# Test: no file of the run-time includes the umbrella header <zuln/zuln.h>.
# Each runtime file includes the public headers it uses, so that its place in
# the layering shows in its includes (and check-layering.cmake can hold it
# there); the umbrella is for the kit and for programs.
#   -DROOT=<source tree>
cmake_minimum_required(VERSION 3.20)

file(GLOB_RECURSE files "${ROOT}/runtime/*.cpp" "${ROOT}/runtime/*.h" "${ROOT}/runtime/*.S")
set(offenders "")
foreach(f IN LISTS files)
  file(STRINGS "${f}" hits REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]zuln/zuln\\.h[>\"]")
  if(hits)
    file(RELATIVE_PATH rel "${ROOT}" "${f}")
    list(APPEND offenders "${rel}")
  endif()
endforeach()
if(offenders)
  list(JOIN offenders "\n  " text)
  message(FATAL_ERROR "these runtime files include the umbrella header <zuln/zuln.h>:\n  ${text}")
endif()
list(LENGTH files count)
message(STATUS "${count} runtime files, none includes the umbrella header")
