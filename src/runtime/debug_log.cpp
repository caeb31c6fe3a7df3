// SPDX-License-Identifier: GPL-2.0-or-later
#include "runtime/debug_log.h"

#include <unistd.h>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace {

// Formats messages into stack buffers and passes the text to one replaceable sink. The sink
// pointer is atomic, so it can be swapped while other threads log.
std::atomic<LogSink> g_sink{nullptr};

void WriteToStandardError(const char* text) { fputs(text, stderr); }

void Emit(const char* text) {
  // Loaded once, so the null test and the call use the same pointer.
  LogSink sink = g_sink.load(std::memory_order_acquire);
  (sink != nullptr ? sink : WriteToStandardError)(text);
}

}  // namespace

void SetLogSink(LogSink sink) { g_sink.store(sink, std::memory_order_release); }

void DebugPrint(const char* format, ...) {
  char message[4096];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof message, format, args);
  va_end(args);
  Emit(message);
}

void DebugLog(const char* format, ...) {
  char message[4096];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof message, format, args);
  va_end(args);

  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  // Whole milliseconds divided by 100 give 0 to 9: 370,000,000 ns becomes 370 and then 3.
  const int tenths = static_cast<int>(now.tv_nsec / 1000000) / 100;

  char line[8192];
  snprintf(line, sizeof line, "[%02d:%02d:%02d %04d] %s\n", local.tm_hour, local.tm_min, local.tm_sec, tenths,
           message);
  Emit(line);
}
