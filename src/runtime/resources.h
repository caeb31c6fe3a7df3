// SPDX-License-Identifier: GPL-2.0-or-later
// PNG images compiled into the module, found by numeric id.
#pragma once

#include <cstddef>
#include <cstdint>

struct ResourceBytes {
  const uint8_t* data;
  size_t size;
};

// False when no resource has that id.
bool FindResource(int32_t id, ResourceBytes* out);
