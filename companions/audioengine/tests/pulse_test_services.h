// SPDX-License-Identifier: GPL-2.0-or-later
// Test helper: plays a sine into a sound server sink on a thread of its
// own until destroyed, so that the sink's monitor (and the test
// microphone on it) hears it.
#pragma once

#include <atomic>
#include <string>
#include <thread>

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

// The test services' variable, or an empty string.
std::string ServiceVariable(const char* name);
