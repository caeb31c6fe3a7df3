// SPDX-License-Identifier: GPL-2.0-or-later
// libjpeg's headers, in the order they need: size_t and FILE first.
#pragma once

// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
