// SPDX-License-Identifier: GPL-2.0-or-later
#include "capture/audio_device_list.h"

#include <cstring>

#include "capture/audio_interface.h"
#include "runtime/utf16.h"

// Copies the audio engine's device list into fixed-size host records. QueryAudioDeviceList loads
// the engine and passes a list to ListDevices; AddDevice gathers entries with their own copies of
// id and name, a null name becoming empty, and the result is then copied out.
void AudioDeviceList::AddDevice(const uint8_t id[16], const char16_t* name, const char16_t* /*sourceName*/) {
  Entry entry;
  memcpy(entry.id, id, sizeof(entry.id));
  entry.name = name != nullptr ? name : u"";
  entries_.push_back(std::move(entry));
}

int32_t QueryAudioDeviceList(AudioDeviceRecord* records, int32_t count) {
  if (records == nullptr || count < 1) {
    return -1;
  }
  IAudioInterface& loader = IAudioInterface::Instance();
  if (loader.Load() == nullptr) {
    return -1;
  }
  IAudioDeviceManager* deviceManager = loader.GetDeviceManager();
  if (deviceManager == nullptr) {
    return -1;
  }
  AudioDeviceList list;
  deviceManager->ListDevices(&list);
  int32_t filled = 0;
  for (const AudioDeviceList::Entry& entry : list.Entries()) {
    // With room for 2 records and 3 devices, the third is left out and 2 is returned.
    if (filled == count) {
      break;
    }
    AudioDeviceRecord& record = records[filled];
    memset(record.name, 0, sizeof(record.name));
    // The capacity is counted in UTF-16 units, not bytes.
    CopyUtf16(record.name, sizeof(record.name) / sizeof(record.name[0]), entry.name.c_str());
    memcpy(record.deviceId, entry.id, sizeof(record.deviceId));
    ++filled;
  }
  return filled;
}
