// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/publish_test_report.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "runtime/sync_time.h"
#include "runtime/utf16.h"

namespace {

// Keeps one process-wide publish test report and a growing list of samples, and hands the host
// copies of both. The start call wipes the report, so it must run before the stop call, which only
// adds the end time and counters to what is there. Samples sit apart from the report behind their
// own mutex, and the two meet only when they are copied out.
constexpr int32_t kMaxSamplesCopied = 300;

PublishTestReport g_report{};

// Samples are appended on a capture thread while the host may be copying
// them out: a vector that grows under a reader would be read after free.
std::mutex g_samplesMutex;
// Callers hold g_samplesMutex for as long as they use the returned reference.
std::vector<PublishTestSample>& Samples() {
  static std::vector<PublishTestSample> samples;
  return samples;
}

// "yyyymmddhhmmss" of the local time into a 16-byte field.
void FormatTime(char (&field)[16]) {
  SystemTime now{};
  GetLocalTime(&now);
  char text[64];
  snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", now.year, now.month, now.day, now.hour, now.minute,
           now.second);
  // Zeroing first and copying at most 15 bytes keeps the field terminated; a normal time takes 14.
  memset(field, 0, sizeof field);
  memcpy(field, text, std::min(strlen(text), sizeof field - 1));
}

}  // namespace

void FillTestReportStart(const char16_t* url, int32_t bitRate, int32_t frameRate) {
  SystemTime now{};
  GetLocalTime(&now);
  // The URL field holds at most 259 bytes and its terminator.
  std::string url8 = Utf16ToUtf8(url, 4096);
  if (url8.size() > 259) {
    url8.resize(259);
  }
  memset(&g_report, 0, sizeof g_report);
  // The length is one short of the field, so the zero from the memset stays as terminator even for
  // a cut name.
  gethostname(g_report.hostName, sizeof g_report.hostName - 1);
  snprintf(g_report.testName, sizeof g_report.testName, "kavo_video_test_out_%04u%02u%02u",
           static_cast<unsigned>(now.year % 10000), static_cast<unsigned>(now.month % 100),
           static_cast<unsigned>(now.day % 100));
  // Copied without a terminator: the memset above supplies it, which is why the URL is cut to 259
  // bytes first.
  memcpy(g_report.url, url8.data(), url8.size());
  FormatTime(g_report.startTime);
  g_report.flag1 = 1;
  g_report.flag2 = 1;
  g_report.bitRate = static_cast<uint16_t>(bitRate);
  g_report.sixtyFour = 64;
  g_report.frameRate = static_cast<uint16_t>(frameRate);
  g_report.sampleCount = 0;
  g_report.five = 5;
}

void FillTestReportStop(const VideoStatistics& stats) {
  FormatTime(g_report.stopTime);
  g_report.counters[0] = stats.totalBytes;
  g_report.counters[1] = stats.videoFrames;
  g_report.counters[2] = stats.audioFrames;
  g_report.counters[3] = stats.videoSent;
  g_report.counters[4] = stats.videoRefused;
  g_report.counters[5] = stats.reserved12;
}

void AppendTestSample(const PublishTestSample& sample) {
  std::lock_guard<std::mutex> guard(g_samplesMutex);
  Samples().push_back(sample);
}

bool CopyTestReport(PublishTestReport* report, PublishTestSample* samples, int32_t capacity, int32_t* count) {
  if (samples == nullptr || capacity < 1 || report == nullptr || count == nullptr) {
    return false;
  }
  *count = 0;
  *report = g_report;
  {
    std::lock_guard<std::mutex> guard(g_samplesMutex);
    const std::vector<PublishTestSample>& list = Samples();
    // The smallest of three limits ends the copy: with 500 samples stored and a capacity of 400,
    // the host gets the first 300.
    while (static_cast<size_t>(*count) < list.size() && *count < capacity && *count < kMaxSamplesCopied) {
      samples[*count] = list[static_cast<size_t>(*count)];
      ++*count;
    }
  }
  // The stored report keeps a count of 0, so the number really copied is put into the host's copy
  // only.
  report->sampleCount = *count;
  report->five = 5;
  return true;
}
