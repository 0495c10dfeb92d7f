# Compiler warnings for every target of ours.
add_compile_options(-Wall -Wextra)
if(QZ_WERROR)
  add_compile_options(-Werror)
endif()
# g++ 12 at -O2 and above reports overlaps inside std::string's own copies when a literal is
# joined to a string ("x" + s): a known false report of that release, not a fault of ours.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)
endif()
