// SPDX-License-Identifier: GPL-2.0-or-later
// What the tests of the services' PulseAudio daemon share: its variables,
// the identifier of its test microphone, and a player of a tone.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

// The test services' variable, or an empty string.
std::string ServiceVariable(const char* name);

// The engine's identifier of "kavo_test_mic": its FNV-1a 128 hash.
inline constexpr uint8_t kTestMicrophoneId[16] = {0x73, 0x31, 0x9d, 0x34, 0x9a, 0xd8, 0x75, 0x63,
                                                  0x26, 0x62, 0x5d, 0x44, 0xf4, 0x85, 0x03, 0xfb};

// Plays a sine into a sink on a thread of its own until destroyed, so
// that the sink's monitor (and the test microphone on it) hears it.
class PulseTonePlayer {
 public:
  static constexpr int kToneHz = 1000;
  static constexpr int kAmplitude = 12000;

  // Starts playing into sinkName; Playing() says whether that worked.
  explicit PulseTonePlayer(const std::string& sinkName);
  ~PulseTonePlayer();
  PulseTonePlayer(const PulseTonePlayer&) = delete;
  PulseTonePlayer& operator=(const PulseTonePlayer&) = delete;

  bool Playing() const { return playing_.load(); }
  const std::string& Error() const { return error_; }

 private:
  void Play(const std::string& sinkName);

  std::atomic<bool> playing_{false};
  std::atomic<bool> stop_{false};
  std::atomic<bool> opened_{false};
  std::string error_;
  std::thread thread_;
};
