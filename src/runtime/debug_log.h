// SPDX-License-Identifier: GPL-2.0-or-later
// The module's two log functions. Both format on the stack, allocate
// nothing and never fail visibly; texts longer than 4095 characters are cut.
#pragma once

// "[hh:mm:ss 000t] <message>\n" with t the tenth of a second.
void DebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The message unchanged.
void DebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

using LogSink = void (*)(const char* text);
// Null restores the default sink, standard error.
void SetLogSink(LogSink sink);
