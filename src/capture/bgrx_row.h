// SPDX-License-Identifier: GPL-2.0-or-later
// Packs one row of 32-bit B G R x screen pixels into 24-bit B G R: the
// copy every same-size desktop frame makes of the whole region, so it runs
// at memory speed. Each writes exactly width * 3 bytes.
#pragma once

#include <cstdint>

// The fastest version this processor runs.
void PackBgrxRow(const uint8_t* from, uint8_t* to, int32_t width);

// The versions themselves, for tests: Avx2 only where Avx2Supported().
void PackBgrxRowPortable(const uint8_t* from, uint8_t* to, int32_t width);
void PackBgrxRowAvx2(const uint8_t* from, uint8_t* to, int32_t width);
