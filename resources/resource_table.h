// SPDX-License-Identifier: GPL-2.0-or-later
// The table that the build generates from resources/images.
#pragma once

#include <cstddef>
#include <cstdint>

struct ResourceRow {
  int32_t id;
  const uint8_t* data;
  size_t size;
};

extern const ResourceRow kResourceTable[];
extern const size_t kResourceCount;
