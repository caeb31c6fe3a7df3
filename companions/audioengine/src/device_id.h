// SPDX-License-Identifier: GPL-2.0-or-later
// The 16-byte identifiers the device manager hands out.
//
// A sound server source is identified by the 128-bit FNV-1a hash of its
// name (the bytes of the UTF-8 name, offset basis
// 0x6c62272e07bb014262b821756295c58d, prime 2^88 + 0x13b), written most
// significant byte first. The name is what the server calls the source
// (for example "alsa_input.usb-...-mono"), so the identifier is the same
// on every run and every machine that has a source of that name.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace audio_engine {

using DeviceId = std::array<uint8_t, 16>;

DeviceId DeviceIdForSourceName(const std::string& sourceName);

// 16 zero bytes: the server's default source.
bool IsDefaultSourceId(const uint8_t id[16]);
// kAudioTestToneId: the built-in tone.
bool IsTestToneId(const uint8_t id[16]);

}  // namespace audio_engine
