// SPDX-License-Identifier: GPL-2.0-or-later
// The microphones the audio engine reports, as the host's records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio_engine.h"
#include "kavo/records.h"

// Collects the device manager's entries in the engine's order.
class AudioDeviceList final : public IAudioDeviceList {
 public:
  struct Entry {
    uint8_t id[16];
    std::u16string name;
  };

  // The second string (the server's source name) is not shown to the host.
  void AddDevice(const uint8_t id[16], const char16_t* name, const char16_t* sourceName) override;
  const std::vector<Entry>& Entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

// Fills at most count records (name and deviceId; reserved is left as it
// is) and returns how many, or -1 when records is null, count is below 1
// or the engine or its device manager cannot be had.
int32_t QueryAudioDeviceList(AudioDeviceRecord* records, int32_t count);
