# SPDX-License-Identifier: GPL-2.0-or-later
# format-check: every C++ file of the tree against .clang-format, changing
# nothing; fails on the first difference.
find_program(KAVO_CLANG_FORMAT clang-format)
file(GLOB_RECURSE KAVO_FORMATTED_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/include/*.h
  ${PROJECT_SOURCE_DIR}/src/*.cpp ${PROJECT_SOURCE_DIR}/src/*.h
  ${PROJECT_SOURCE_DIR}/companions/*.cpp ${PROJECT_SOURCE_DIR}/companions/*.h
  ${PROJECT_SOURCE_DIR}/apps/*.cpp ${PROJECT_SOURCE_DIR}/apps/*.h
  ${PROJECT_SOURCE_DIR}/examples/*.cpp ${PROJECT_SOURCE_DIR}/examples/*.h
  ${PROJECT_SOURCE_DIR}/resources/*.cpp ${PROJECT_SOURCE_DIR}/resources/*.h
  ${PROJECT_SOURCE_DIR}/tests/*.cpp ${PROJECT_SOURCE_DIR}/tests/*.h
  ${PROJECT_SOURCE_DIR}/bench/*.cpp ${PROJECT_SOURCE_DIR}/bench/*.h)
if(KAVO_CLANG_FORMAT)
  add_custom_target(format-check
    COMMAND ${KAVO_CLANG_FORMAT} --dry-run -Werror ${KAVO_FORMATTED_SOURCES}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    COMMENT "clang-format --dry-run over the tree"
    VERBATIM)
else()
  add_custom_target(format-check
    COMMAND ${CMAKE_COMMAND} -E echo "format-check needs clang-format"
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
endif()
