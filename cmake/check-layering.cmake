# Test: the includes of a runtime folder show where it sits in the layering.
# Every .cpp and .h under runtime/rtl/sys/system/<RULE> is followed, through
# each header it includes, and checked against the rule's row below.
#   -DROOT=<source tree> -DRULE=<a rule name from the table>
#
# A rule says either what the folder must never reach ("never": public
# headers and runtime folders) or everything it may reach ("only"). The
# umbrella header counts as a header like any other; abi_asm.h reaches the
# exception and object layouts from C++, so it counts as one of them.
cmake_minimum_required(VERSION 3.20)

# memory: the allocator never calls managed code (strings, objects,
# exceptions), so a leak report or an out-of-memory path cannot re-enter it.
set(memory_never_headers zuln.h strings.h ustring.h objects.h interfaces.h exceptions.h abi_asm.h)
set(memory_never_folders strings objects exceptions)
# primitives: copying, filling, sets, random numbers and CPU identification
# sit at the bottom; they reach only the ABI, the processor flags they read
# (numbers.h) and their own header.
set(primitives_only_headers abi.h numbers.h primitives.h)
set(primitives_only_folders primitives)
# monitors: object destruction and the weak-reference registry lock bare
# monitor records, so monitors reach nothing of strings, objects, exceptions
# or managed data; only the run-time's own try/finally (exceptions/protect.h,
# which includes nothing) is allowed, for clean-up when a wait raises.
set(monitors_allowed_files exceptions/protect.h)
set(monitors_never_headers zuln.h strings.h ustring.h objects.h interfaces.h exceptions.h
    managed.h weakrefs.h abi_asm.h)
set(monitors_never_folders strings objects exceptions managed)

set(system "${ROOT}/runtime/rtl/sys/system")
set(public "${ROOT}/include/zuln")
if(DEFINED ${RULE}_only_headers)
  set(mode only)
elseif(DEFINED ${RULE}_never_headers)
  set(mode never)
else()
  message(FATAL_ERROR "no layering rule named '${RULE}'")
endif()
set(headers ${${RULE}_${mode}_headers})
set(folders ${${RULE}_${mode}_folders})

# True when the rule keeps the folder away from target (a public header or a
# file of a runtime folder); files elsewhere (the OS declarations) are free.
function(out_of_bounds target answer)
  get_filename_component(name "${target}" NAME)
  get_filename_component(dir "${target}" DIRECTORY)
  get_filename_component(folder "${dir}" NAME)
  set(listed "")
  if(dir STREQUAL public)
    set(listed headers)
    set(item "${name}")
  elseif(dir MATCHES "^${system}/")
    set(listed folders)
    set(item "${folder}")
  endif()
  set(${answer} FALSE PARENT_SCOPE)
  file(RELATIVE_PATH rel "${system}" "${target}")
  if(rel IN_LIST ${RULE}_allowed_files)
    return()
  endif()
  if(listed STREQUAL "")
    return()
  endif()
  if(item IN_LIST ${listed})
    set(inside TRUE)
  else()
    set(inside FALSE)
  endif()
  if((mode STREQUAL never AND inside) OR (mode STREQUAL only AND NOT inside))
    set(${answer} TRUE PARENT_SCOPE)
  endif()
endfunction()

file(GLOB pending "${system}/${RULE}/*.cpp" "${system}/${RULE}/*.h")
if(NOT pending)
  message(FATAL_ERROR "no sources under ${system}/${RULE}")
endif()
set(seen "")
set(faults "")
while(pending)
  list(POP_FRONT pending file)
  if(file IN_LIST seen)
    continue()
  endif()
  list(APPEND seen "${file}")
  get_filename_component(dir "${file}" DIRECTORY)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"]")
      continue()
    endif()
    set(name "${CMAKE_MATCH_1}")
    set(target "")
    if(name MATCHES "^zuln/(.+)$")
      set(target "${public}/${CMAKE_MATCH_1}")
    elseif(EXISTS "${dir}/${name}")
      get_filename_component(target "${dir}/${name}" ABSOLUTE)
    elseif(EXISTS "${public}/${name}" AND dir STREQUAL public)
      set(target "${public}/${name}")
    endif()
    if(target STREQUAL "")
      continue()  # a system or compiler header
    endif()
    out_of_bounds("${target}" bad)
    if(bad)
      file(RELATIVE_PATH shown "${ROOT}" "${file}")
      list(APPEND faults "${shown} includes ${name}")
    else()
      list(APPEND pending "${target}")
    endif()
  endforeach()
endwhile()
if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "${RULE}/ reaches what its layer must not (${mode}: ${headers}; ${folders}):\n  ${text}")
endif()
list(LENGTH seen count)
message(STATUS "${RULE}/ and the ${count} files it includes keep to its layer")
