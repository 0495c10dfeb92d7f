# Compiler warnings for every target of ours.
add_compile_options(-Wall -Wextra)
if(QZ_WERROR)
  add_compile_options(-Werror)
endif()
