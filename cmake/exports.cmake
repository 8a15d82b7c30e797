# Reads package/exports.list, the one list of everything zuln.dll exports, and
# writes what is made from it:
#   zuln.def        the linker's export definitions for the DLL
#   zuln-import.def dlltool's definitions for the import library, mapping the
#                   C-friendly link names to the exported names
#   exports.inc     a table of {name, is_data} for the export-table tests
#
# A line is "code NAME" or "data NAME", or "code ALIAS = NAME" for a plain
# export name that stands for a qualified one. The link name of NAME is NAME
# with "::", "(" and "," turned into "$" and ")" and spaces dropped, so
# System::_UStrAsg links as System$_UStrAsg and an overload
# System::Random(Integer) as System$Random$Integer; "<" becomes "$" and ">"
# is dropped (System::TArray<Byte> links as System$TArray$Byte).
function(zuln_link_name out name)
  string(REPLACE "::" "$" n "${name}")
  string(REPLACE "(" "$" n "${n}")
  string(REPLACE "," "$" n "${n}")
  string(REPLACE ")" "" n "${n}")
  string(REPLACE "<" "$" n "${n}")
  string(REPLACE ">" "" n "${n}")
  string(REPLACE " " "" n "${n}")
  set(${out} "${n}" PARENT_SCOPE)
endfunction()

function(zuln_generate_exports list_file out_dir)
  file(STRINGS "${list_file}" lines)
  set(ld_def "LIBRARY zuln.dll\nEXPORTS\n")
  set(imp_def "LIBRARY zuln.dll\nEXPORTS\n")
  set(inc "// Made from package/exports.list by cmake/exports.cmake.\n")
  set(seen "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*$" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    endif()
    if(NOT line MATCHES "^(code|data)[ \t]+(.+)$")
      message(FATAL_ERROR "exports.list: cannot read '${line}'")
    endif()
    set(kind "${CMAKE_MATCH_1}")
    set(rest "${CMAKE_MATCH_2}")
    set(alias "")
    if(rest MATCHES "^([^ \t=]+)[ \t]*=[ \t]*(.+)$")
      set(alias "${CMAKE_MATCH_1}")
      set(name "${CMAKE_MATCH_2}")
      set(export "${alias}")
    else()
      set(name "${rest}")
      set(export "${rest}")
    endif()
    list(FIND seen "${export}" dup)
    if(NOT dup EQUAL -1)
      message(FATAL_ERROR "exports.list: '${export}' is listed twice")
    endif()
    list(APPEND seen "${export}")
    zuln_link_name(link "${name}")
    set(data_kw "")
    set(is_data "false")
    if(kind STREQUAL "data")
      set(data_kw " DATA")
      set(is_data "true")
    endif()
    string(APPEND ld_def "\"${export}\" = ${link}${data_kw}\n")
    if(alias STREQUAL "")
      string(APPEND imp_def "${link}${data_kw} == \"${export}\"\n")
    endif()
    string(APPEND inc "{\"${export}\", ${is_data}},\n")
  endforeach()
  file(WRITE "${out_dir}/zuln.def.tmp" "${ld_def}")
  file(WRITE "${out_dir}/zuln-import.def.tmp" "${imp_def}")
  file(WRITE "${out_dir}/exports.inc.tmp" "${inc}")
  foreach(f zuln.def zuln-import.def exports.inc)
    execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different
      "${out_dir}/${f}.tmp" "${out_dir}/${f}")
  endforeach()
endfunction()
