# Test: `cmake --install` gives a tree that a C++ project can use. Installs
# the build into a fresh folder, configures and builds the consumer project
# against it with find_package(Zuln REQUIRED), and runs its programs under
# Wine beside the installed zuln.dll and zuln-mt.dll.
#   -DBUILD=<build tree> -DSOURCE=<source tree> -DWORK=<temporary folder>
cmake_minimum_required(VERSION 3.20)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(prefix "${WORK}/prefix")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install "${BUILD}" --prefix "${prefix}")
foreach(f bin/zuln.dll lib/libzuln.dll.a include/zuln/zuln.h include/zuln/ustring.h
          lib/cmake/Zuln/ZulnConfig.cmake bin/zuln-mt.dll lib/libzuln-mt.dll.a
          lib/libzuln_mt_static.a include/zuln/mt.h)
  if(NOT EXISTS "${prefix}/${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

run(${CMAKE_COMMAND} -S "${SOURCE}/tests/install/consumer" -B "${WORK}/build" -G Ninja
    "-DCMAKE_TOOLCHAIN_FILE=${SOURCE}/cmake/toolchain-i686-mingw.cmake"
    "-DCMAKE_PREFIX_PATH=${prefix}" -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build "${WORK}/build")
file(COPY "${prefix}/bin/zuln.dll" "${prefix}/bin/zuln-mt.dll" DESTINATION "${WORK}/build")

run("${SOURCE}/scripts/wine-run.sh" "${WORK}/build/consumer.exe")
string(REPLACE "\r" "" got "${run_output}")
string(ASCII 195 169 e_acute)  # U+00E9 in UTF-8
set(expected "h${e_acute}llo 5 6 2\n")
if(NOT got STREQUAL expected)
  message(FATAL_ERROR "the consumer printed \"${got}\", expected \"${expected}\"")
endif()
message(STATUS "installed tree used by a C++ project: ${got}")

# The per-thread cache module, loaded as an import: installed, and strings
# still share their blocks through it.
run("${SOURCE}/scripts/wine-run.sh" "${WORK}/build/consumer_mt.exe")
string(REPLACE "\r" "" got_mt "${run_output}")
if(NOT got_mt STREQUAL "mt 1 2\n")
  message(FATAL_ERROR "consumer_mt printed \"${got_mt}\", expected \"mt 1 2\"")
endif()
message(STATUS "installed zuln-mt.dll used by a C++ project: ${got_mt}")
