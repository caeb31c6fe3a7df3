// SPDX-License-Identifier: GPL-2.0-or-later
#include "pulse_tone_player.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

// Plays a continuous sine into a PulseAudio sink from a worker thread. The constructor polls
// opened_, which the worker sets whether or not the connection succeeded, so construction cannot
// hang on a refused sink and Error() is already filled in then. The destructor raises stop_ and
// joins, waiting at most for the write in progress.
PulseTonePlayer::PulseTonePlayer(const std::string& sinkName) {
  thread_ = std::thread(&PulseTonePlayer::Play, this, sinkName);
  while (!opened_.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

PulseTonePlayer::~PulseTonePlayer() {
  stop_.store(true);
  thread_.join();
}

void PulseTonePlayer::Play(const std::string& sinkName) {
  const pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, 44100, 2};
  int error = 0;
  pa_simple* stream = pa_simple_new(nullptr, "KavoVideo test tone", PA_STREAM_PLAYBACK, sinkName.c_str(),
                                    "tone", &sampleFormat, nullptr, nullptr, &error);
  if (stream == nullptr) {
    error_ = pa_strerror(error);
    opened_.store(true);
    return;
  }
  playing_.store(true);
  opened_.store(true);
  // Short writes, so that the destructor is not kept waiting.
  std::vector<int16_t> chunk(441 * 2);
  double phase = 0;
  // Each frame advances the phase by 2π * 1000 / 44100, about 0.142 radians. The phase carries
  // over from chunk to chunk, so the wave has no jump at their borders.
  const double step = 2 * std::numbers::pi * kToneHz / 44100;
  while (!stop_.load()) {
    for (size_t frame = 0; frame < chunk.size() / 2; ++frame) {
      chunk[frame * 2] = chunk[frame * 2 + 1] = static_cast<int16_t>(kAmplitude * std::sin(phase));
      phase = std::fmod(phase + step, 2 * std::numbers::pi);
    }
    if (pa_simple_write(stream, chunk.data(), chunk.size() * sizeof(int16_t), &error) < 0) {
      error_ = pa_strerror(error);
      break;
    }
  }
  playing_.store(false);
  pa_simple_free(stream);
}

std::string ServiceVariable(const char* name) {
  const char* value = getenv(name);
  return value != nullptr ? value : "";
}
