// SPDX-License-Identifier: GPL-2.0-or-later
// The process-wide publish test report and its list of samples.
#pragma once

#include <cstdint>

#include "kavo/records.h"

// Start part: zeroes the report, then fills names, URL, rates and start time.
void FillTestReportStart(const char16_t* url, int32_t bitRate, int32_t frameRate);
// Stop part: the stop time and the six counters of the statistics record.
void FillTestReportStop(const VideoStatistics& stats);

void AppendTestSample(const PublishTestSample& sample);

// Copies the report and up to capacity (at most 300) samples. False, with
// nothing written, when an output is null or capacity < 1.
bool CopyTestReport(PublishTestReport* report, PublishTestSample* samples, int32_t capacity, int32_t* count);
