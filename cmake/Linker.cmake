# The LLVM linker where the toolchain can use it: it links the large test and fuzz programs in
# about half the time of the default one, which the test run pays at every build.
if(NOT WIN32)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld QZ_HAVE_LLD)
  if(QZ_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()
