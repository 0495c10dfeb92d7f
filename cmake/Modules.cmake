# qz_module(name DIR): one static library from the sources of a subsystem directory.
# Sources are globbed so that new units need no edit here; platform files are picked
# by suffix: *_win.cpp only on Windows, *_posix.cpp only elsewhere.
set(QZ_MODULES "" CACHE INTERNAL "")
# System libraries the modules need; the product library links them too.
set(QZ_SYSTEM_LIBS "" CACHE INTERNAL "")

function(qz_system_libs)
  set(QZ_SYSTEM_LIBS ${QZ_SYSTEM_LIBS} ${ARGN} CACHE INTERNAL "")
endfunction()

# qz_module(name [OBJECT]): a static library, or an object library for the port layer.
function(qz_module name)
  set(type STATIC)
  if(ARGV1)
    set(type ${ARGV1})
  endif()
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
  add_library(${name} ${type} ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE QZ_BUILDING_LIBRARY)
  set(QZ_MODULES ${QZ_MODULES} ${name} CACHE INTERNAL "")
endfunction()
