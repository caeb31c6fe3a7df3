// SPDX-License-Identifier: GPL-2.0-or-later
#include "runtime/resources.h"

#include "resource_table.h"

// Scans the table from the start, so the first match wins; without one, out stays untouched.
bool FindResource(int32_t id, ResourceBytes* out) {
  for (size_t i = 0; i < kResourceCount; ++i) {
    if (kResourceTable[i].id == id) {
      out->data = kResourceTable[i].data;
      out->size = kResourceTable[i].size;
      return true;
    }
  }
  return false;
}
