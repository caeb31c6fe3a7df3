# SPDX-License-Identifier: GPL-2.0-or-later
# KAVO_SANITIZE: a comma-separated list handed to -fsanitize (address,
# undefined or thread). Everything sanitizer-specific lives here.
set(KAVO_SANITIZE "" CACHE STRING "address, address,undefined or thread")

if(KAVO_SANITIZE)
  add_compile_options(-fsanitize=${KAVO_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${KAVO_SANITIZE})
  # The sanitizers' extra code paths make GCC's flow analysis see
  # uninitialised reads and mismatched new/delete pairs that are not
  # there; the normal build still holds these warnings as errors.
  add_compile_options(-Wno-maybe-uninitialized -Wno-mismatched-new-delete)
endif()

# KAVO_FUZZ (clang only): the libFuzzer targets of tests/fuzz, with every
# library instrumented for the fuzzer's coverage.
option(KAVO_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(KAVO_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# A program that calls the module through IKVideoCoreBase without linking
# it: UBSan's vptr check needs the dynamic type's type info, which only
# the module holds. KAVO_LEAK_CHECKED_HOST: keep the module mapped after
# unloading it, so that leak reports can name their libraries.
function(kavo_host_of_module target)
  if(KAVO_SANITIZE MATCHES "undefined")
    target_compile_options(${target} PRIVATE -fno-sanitize=vptr)
  endif()
  if(KAVO_SANITIZE MATCHES "address")
    target_compile_definitions(${target} PRIVATE KAVO_LEAK_CHECKED_HOST)
  endif()
endfunction()
