// SPDX-License-Identifier: GPL-2.0-or-later
#include "transmit/transmit_layer.h"

#include <cstring>

TransmitLayer::~TransmitLayer() = default;

void TransmitLayer::SetOwner(TransmitFactory* owner) { owner_ = owner; }

// The member arrays give memcpy its length, so a non-null source must have 32 readable bytes.
// Either block can be replaced alone by passing null for the other.
void TransmitLayer::SetBlocks(const void* a, const void* b) {
  if (a != nullptr) {
    std::memcpy(blockA_, a, sizeof(blockA_));
  }
  if (b != nullptr) {
    std::memcpy(blockB_, b, sizeof(blockB_));
  }
}

void TransmitLayer::SetTimeout1(int32_t ms) { timeout1_ = ms; }
void TransmitLayer::SetTimeout2(int32_t ms) { timeout2_ = ms; }
void TransmitLayer::SetTimeout3(int32_t ms) { timeout3_ = ms; }
