# qz_test_path(target NAME value): the target's code reads NAME, which stands for
# qzTestPath("NAME") and returns value (generator expressions allowed). Paths of the build stay
# out of the compile commands, so the objects do not depend on where the clone lies. A program
# gets a generated source that holds its values; a library only the names, its program
# supplies the values.
function(qz_test_path target name value)
  target_compile_definitions(${target} PRIVATE "${name}=qzTestPath(\"${name}\")")
  get_property(seen TARGET ${target} PROPERTY QZ_TEST_PATHS_USED SET)
  if(NOT seen)
    set_property(TARGET ${target} PROPERTY QZ_TEST_PATHS_USED ON)
    target_compile_options(${target} PRIVATE -include ${PROJECT_SOURCE_DIR}/tests/testpaths.h)
  endif()
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "EXECUTABLE")
    return()
  endif()
  set_property(TARGET ${target} APPEND PROPERTY QZ_TEST_PATHS "{\"${name}\", \"${value}\"},")
  get_property(generated TARGET ${target} PROPERTY QZ_TEST_PATHS_SOURCE SET)
  if(generated)
    return()
  endif()
  get_target_property(bindir ${target} BINARY_DIR)
  set(src ${bindir}/${target}_paths.cpp)
  set_property(TARGET ${target} PROPERTY QZ_TEST_PATHS_SOURCE ${src})
  file(GENERATE OUTPUT ${src} CONTENT
"// The paths this build gave to ${target}.
#include <cstring>

const char *qzTestPath(const char *name)
{
    static const char *const paths[][2] = {
$<JOIN:$<TARGET_GENEX_EVAL:${target},$<TARGET_PROPERTY:${target},QZ_TEST_PATHS>>,\n>
    };
    for (const auto &p : paths)
        if (strcmp(p[0], name) == 0)
            return p[1];
    return \"\";
}
")
  target_sources(${target} PRIVATE ${src})
endfunction()
