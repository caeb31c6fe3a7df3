// SPDX-License-Identifier: GPL-2.0-or-later
#include "runtime/sync_time.h"

#include <atomic>
#include <ctime>

namespace {

// Turns a wall-clock instant into local calendar fields, shifted by an offset in milliseconds that
// callers share through one atomic. GetSyncTime reads the clock and the offset and leaves the
// arithmetic to GetSyncTimeAt, which takes both as arguments.
std::atomic<int64_t> g_timeBaseMs{0};

int64_t UnixMicrosecondsNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// tm counts years from 1900 and months from 0, while out gets the full year and months from 1.
// microseconds must be the part below one second.
void Fill(const tm& local, int64_t microseconds, SystemTime* out) {
  out->year = static_cast<uint16_t>(local.tm_year + 1900);
  out->month = static_cast<uint16_t>(local.tm_mon + 1);
  out->dayOfWeek = static_cast<uint16_t>(local.tm_wday);
  out->day = static_cast<uint16_t>(local.tm_mday);
  out->hour = static_cast<uint16_t>(local.tm_hour);
  out->minute = static_cast<uint16_t>(local.tm_min);
  out->second = static_cast<uint16_t>(local.tm_sec);
  out->milliseconds = static_cast<uint16_t>(microseconds / 1000);
}

}  // namespace

void SetTimeBase(int64_t offsetMs) { g_timeBaseMs.store(offsetMs); }

int64_t GetTimeBase() { return g_timeBaseMs.load(); }

void GetLocalTime(SystemTime* out) {
  const int64_t now = UnixMicrosecondsNow();
  const time_t seconds = static_cast<time_t>(now / 1000000);
  tm local{};
  localtime_r(&seconds, &local);
  Fill(local, now % 1000000, out);
}

void GetSyncTimeAt(int64_t unixMicroseconds, int64_t baseMs, SystemTime* out) {
  int64_t seconds = unixMicroseconds / 1000000;
  int64_t micros = unixMicroseconds % 1000000;
  if (baseMs > 0) {
    micros += baseMs * 1000;
    seconds += micros / 1000000;
    micros %= 1000000;
  } else {
    // With 10.2 s and a base of -1500, back is 1500000: that leaves 9 s and -300000 us, and the
    // borrow makes it 8 s and 700000 us. A zero base comes here too and shifts nothing.
    const int64_t back = -baseMs * 1000;
    seconds -= back / 1000000;
    micros -= back % 1000000;
    if (micros < 0) {
      micros += 1000000;
      seconds -= 1;
    }
  }
  const time_t when = static_cast<time_t>(seconds);
  tm local{};
  if (localtime_r(&when, &local) == nullptr) {
    // localtime_r fails when the year does not fit tm; the unshifted current time stands in, so
    // that out is still filled.
    GetLocalTime(out);
    return;
  }
  Fill(local, micros, out);
}

void GetSyncTime(SystemTime* out) { GetSyncTimeAt(UnixMicrosecondsNow(), GetTimeBase(), out); }
