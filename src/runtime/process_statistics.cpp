// SPDX-License-Identifier: GPL-2.0-or-later
#include "runtime/process_statistics.h"

namespace {
// Holds the shared figures in file-local objects and hands out references, so callers all work on
// the same storage.
VideoStatistics g_statistics{};
// Constant initialisers make these values valid before any dynamic initialisation.
std::atomic<int32_t> g_bytesSent{0};
std::atomic<int32_t> g_targetBitRate{160};
std::atomic<int32_t> g_targetFrameRate{10};
std::atomic<uint8_t> g_audioSeen{0};
}  // namespace

VideoStatistics& ProcessStatistics() { return g_statistics; }

std::atomic<int32_t>& BytesSentCounter() { return g_bytesSent; }

std::atomic<int32_t>& TargetBitRate() { return g_targetBitRate; }

std::atomic<int32_t>& TargetFrameRate() { return g_targetFrameRate; }

std::atomic<uint8_t>& AudioSeen() { return g_audioSeen; }
