// SPDX-License-Identifier: GPL-2.0-or-later
#include "device_manager.h"

#include <cstring>
#include <vector>

#include "device_id.h"
#include "engine_log.h"
#include "pulse_connection.h"
#include "runtime/utf16.h"

namespace audio_engine {

namespace {

// Lists the sound server's microphones and keeps the current choice for the capturer. ListDevices
// and SelectDevice both ask the server anew and hash the source names alike, so an identifier from
// the one is found again by the other. Changes go through Choose and reads through CurrentChoice,
// both under lock_.
bool ListServerSources(std::vector<PulseSourceInfo>* sources, std::string* error) {
  std::unique_ptr<PulseConnection> connection = PulseConnection::Connect(error);
  return connection != nullptr && connection->ListSources(sources, error);
}

}  // namespace

void DeviceManager::Reset(int32_t /*mode*/) { Choose({}); }

void DeviceManager::SelectDevice(AudioDeviceResult* result, const uint8_t id[16]) {
  DeviceChoice choice;
  choice.kind = DeviceChoice::Kind::kNone;
  if (id == nullptr) {
    EngineLog("no microphone identifier given");
  } else if (IsTestToneId(id)) {
    choice.kind = DeviceChoice::Kind::kTestTone;
  } else {
    std::vector<PulseSourceInfo> sources;
    std::string error;
    // The default source needs the listing too: it proves that the server answers before success
    // is reported.
    if (!ListServerSources(&sources, &error)) {
      EngineLog("no sound server: %s", error.c_str());
    } else if (IsDefaultSourceId(id)) {
      choice.kind = DeviceChoice::Kind::kDefaultSource;
    } else {
      for (const PulseSourceInfo& source : sources) {
        // Monitors are skipped as in ListDevices, so only listed sources can match.
        if (!source.isMonitor && memcmp(DeviceIdForSourceName(source.name).data(), id, 16) == 0) {
          choice.kind = DeviceChoice::Kind::kNamedSource;
          choice.sourceName = source.name;
          break;
        }
      }
      if (choice.kind == DeviceChoice::Kind::kNone) {
        EngineLog("no microphone with the chosen identifier");
      }
    }
  }
  // Worked out before choice is moved away.
  const bool chosen = choice.kind != DeviceChoice::Kind::kNone;
  // A failed selection is stored as well, so the earlier microphone does not stay chosen.
  Choose(std::move(choice));
  if (result != nullptr) {
    result->code = chosen ? 0 : -1;
  }
}

void DeviceManager::Shutdown() { Choose({}); }

void DeviceManager::ListDevices(IAudioDeviceList* list) {
  if (list == nullptr) {
    return;
  }
  std::vector<PulseSourceInfo> sources;
  std::string error;
  if (!ListServerSources(&sources, &error)) {
    EngineLog("no sound server: %s", error.c_str());
    return;
  }
  for (const PulseSourceInfo& source : sources) {
    if (source.isMonitor) {
      continue;
    }
    const DeviceId id = DeviceIdForSourceName(source.name);
    const std::string& name = source.description.empty() ? source.name : source.description;
    // The converted strings are temporaries that last only for this call.
    list->AddDevice(id.data(), Utf8ToUtf16(name).c_str(), Utf8ToUtf16(source.name).c_str());
  }
}

DeviceChoice DeviceManager::CurrentChoice() {
  LockGuard guard(lock_);
  // Returns a copy, which later selections cannot change.
  return choice_;
}

void DeviceManager::Choose(DeviceChoice choice) {
  LockGuard guard(lock_);
  choice_ = std::move(choice);
}

}  // namespace audio_engine
