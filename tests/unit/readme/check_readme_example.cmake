# SPDX-License-Identifier: GPL-2.0-or-later
# cmake -DREADME=<README.md> -DEXAMPLE=<program> -P check_readme_example.cmake
# The README shows the example host's whole text in the code block after
# the marker line: fails when the two have drifted apart.
file(READ ${README} readme)
file(READ ${EXAMPLE} example)
set(marker "<!-- examples/minimal_host/minimal_host.cpp -->\n```cpp\n")
string(FIND "${readme}" "${marker}" start)
if(start EQUAL -1)
  message(FATAL_ERROR "README.md has no block marked for examples/minimal_host/minimal_host.cpp")
endif()
string(LENGTH "${marker}" marker_length)
math(EXPR start "${start} + ${marker_length}")
string(SUBSTRING "${readme}" ${start} -1 rest)
string(FIND "${rest}" "\n```\n" end)
math(EXPR end "${end} + 1")
string(SUBSTRING "${rest}" 0 ${end} block)
if(NOT block STREQUAL example)
  message(FATAL_ERROR "README.md's host block differs from examples/minimal_host/minimal_host.cpp: "
                      "copy the program into the block")
endif()
