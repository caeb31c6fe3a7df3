// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine.h"

#include <algorithm>
#include <new>

#include "engine_log.h"

namespace audio_engine {

Engine::~Engine() {
  std::vector<Capturer*> live;
  {
    LockGuard guard(lock_);
    for (const auto& capturer : live_) {
      live.push_back(capturer.get());
    }
  }
  for (Capturer* capturer : live) {
    capturer->Release();
  }
  FreeRetired();
  // What is left belongs to the capture thread that is releasing the
  // engine from inside its own callback: that loop still runs when the
  // callback returns, so its capturer must stay.
  for (auto& capturer : retired_) {
    static_cast<void>(capturer.release());
  }
}

void Engine::Release() { delete this; }

IAudioCapturer* Engine::GetCapturer() {
  FreeRetired();
  auto capturer = std::unique_ptr<Capturer>(new (std::nothrow) Capturer(*this, devices_));
  if (capturer == nullptr) {
    EngineLog("out of memory");
    return nullptr;
  }
  LockGuard guard(lock_);
  live_.push_back(std::move(capturer));
  return live_.back().get();
}

void Engine::Retire(Capturer* capturer) {
  {
    LockGuard guard(lock_);
    auto found = std::find_if(live_.begin(), live_.end(),
                              [capturer](const auto& candidate) { return candidate.get() == capturer; });
    if (found == live_.end()) {
      return;
    }
    retired_.push_back(std::move(*found));
    live_.erase(found);
  }
  FreeRetired();
}

void Engine::FreeRetired() {
  std::vector<std::unique_ptr<Capturer>> freeable;
  {
    LockGuard guard(lock_);
    auto waiting = std::partition(retired_.begin(), retired_.end(),
                                  [](const auto& capturer) { return capturer->OnCaptureThread(); });
    std::move(waiting, retired_.end(), std::back_inserter(freeable));
    retired_.erase(waiting, retired_.end());
  }
  // Freed outside the lock: freeing joins a capture thread, whose last
  // callback may still call into the engine.
}

}  // namespace audio_engine
