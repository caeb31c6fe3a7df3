# SPDX-License-Identifier: GPL-2.0-or-later
find_package(GTest REQUIRED)

# kavo_add_test(NAME <name> LABEL unit|integration SOURCES ... [LIBS ...]
#               [TIMEOUT seconds] [LOCKS resource ...] [SERIAL])
# One GoogleTest executable registered with CTest under its label. Tests
# that share a resource no two may use at once (the X pointer: "display")
# name it in LOCKS, so a parallel CTest runs them one after another. A test
# that checks a rate the machine must sustain (frames a second at a large
# format) says SERIAL: it runs with nothing else beside it.
function(kavo_add_test)
  cmake_parse_arguments(T "SERIAL" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS;LOCKS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src
                             ${PROJECT_SOURCE_DIR}/tests)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
  if(T_LOCKS)
    set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK "${T_LOCKS}")
  endif()
  if(T_SERIAL)
    set_tests_properties(${T_NAME} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()
