// SPDX-License-Identifier: GPL-2.0-or-later
#include "media/sequence_header_record.h"

#include <cstring>

// Copies the length with memcpy, so record needs no alignment; 4368 - 272 gives the limit of 4096
// bytes.
const uint8_t* AvcSequenceHeaderBody(const uint8_t* record, int32_t* length) {
  memcpy(length, record + kSequenceHeaderLengthOffset, sizeof *length);
  if (*length <= 0 || *length > kSequenceHeaderRecordSize - kSequenceHeaderDataOffset) {
    return nullptr;
  }
  return record + kSequenceHeaderDataOffset;
}
