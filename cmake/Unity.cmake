# Sources compiled several to a translation unit: the standard and third-party headers are then
# parsed once per group, which is most of what a file of this tree costs to compile.
#
# qz_unity_units(out DIR dir NAME name [ENABLED on] [OWN file...] SOURCES file...): sets out to
# the list to compile. C++ sources are grouped eight to a generated file under dir that includes
# them by paths relative to itself, so the generated files are the same in every clone and the
# compiler cache hits across clones. A group takes the place of its eighth (or last) file. The
# files named by OWN, C files and every file when ENABLED is off are compiled alone.
function(qz_unity_units out)
  cmake_parse_arguments(U "" "DIR;NAME;ENABLED" "OWN;SOURCES" ${ARGN})
  if(NOT DEFINED U_ENABLED)
    set(U_ENABLED ON)
  endif()
  set(units "")
  set(group "")
  set(taken 0)
  set(index 0)
  foreach(src ${U_SOURCES} "")
    if(taken EQUAL 8 OR (src STREQUAL "" AND taken GREATER 0))
      set(unit ${U_DIR}/${U_NAME}_${index}.cpp)
      file(CONFIGURE OUTPUT ${unit} CONTENT "// Generated: sources compiled as one unit.\n${group}")
      list(APPEND units ${unit})
      set(group "")
      set(taken 0)
      math(EXPR index "${index} + 1")
    endif()
    if(src STREQUAL "")
      break()
    elseif(NOT U_ENABLED OR NOT src MATCHES "\\.cpp$" OR src IN_LIST U_OWN)
      list(APPEND units ${src})
    else()
      file(RELATIVE_PATH rel ${U_DIR} ${src})
      string(APPEND group "#include \"${rel}\"\n")
      math(EXPR taken "${taken} + 1")
    endif()
  endforeach()
  set(${out} ${units} PARENT_SCOPE)
endfunction()
