# qz_module(name DIR): one static library from the sources of a subsystem directory.
# Sources are globbed so that new units need no edit here; platform files are picked
# by suffix: *_win.cpp only on Windows, *_posix.cpp only elsewhere.
set(QZ_MODULES "" CACHE INTERNAL "")
# System libraries the modules need; the product library links them too.
set(QZ_SYSTEM_LIBS "" CACHE INTERNAL "")

function(qz_system_libs)
  set(QZ_SYSTEM_LIBS ${QZ_SYSTEM_LIBS} ${ARGN} CACHE INTERNAL "")
endfunction()

function(qz_module name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(WIN32)
    list(FILTER srcs EXCLUDE REGEX "_posix\\.(c|cpp)$")
  else()
    list(FILTER srcs EXCLUDE REGEX "_win\\.(c|cpp)$")
  endif()
  if(NOT srcs)
    # A directory whose units have not landed yet still gives a (empty) library.
    set(srcs ${PROJECT_SOURCE_DIR}/cmake/empty_module.c)
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  # The base archives call one another (logger <-> host-name cache <-> configuration):
  # repeat the cycle often enough on static links.
  set_property(TARGET ${name} PROPERTY LINK_INTERFACE_MULTIPLICITY 4)
  target_compile_definitions(${name} PRIVATE QZ_BUILDING_LIBRARY)
  set(QZ_MODULES ${QZ_MODULES} ${name} CACHE INTERNAL "")
endfunction()
