// SPDX-License-Identifier: GPL-2.0-or-later
// The text handed to librtmp's URL set-up: the host's URL followed by the
// receive time-out and the three connect strings as library options.
#pragma once

#include <cstddef>
#include <string>

// Seconds after which a read, and a stalled send, gives up.
inline constexpr int kRtmpTimeoutSeconds = 15;
// Seconds for the whole set-up: handshake, connect, createStream and the
// publish answer together.
inline constexpr int kRtmpConnectSeconds = 15;

// The value as an option value that librtmp reads back as exactly these
// bytes: it splits options at spaces and decodes "\xx" hex escapes, so
// space, backslash and every byte outside printable ASCII are escaped.
std::string EscapeRtmpOptionValue(const std::string& value);

// url, then " timeout=15 conn=S:<host> conn=S:<user> conn=S:<password>".
// The connect strings come last, so they end the connect command after
// any the URL itself adds.
std::string BuildRtmpSetupUrl(const std::string& url, const std::string& host, const std::string& user,
                              const std::string& password);

// The part of the URL after "scheme://host[:port]/app/", up to its
// options: the stream key, as far as a log line must never show it. Empty
// when the URL has no such part.
std::string RtmpStreamNameOf(const std::string& url);

// The longest URL taken: librtmp builds its connect command, which holds
// the URL twice, in a 4 KB buffer.
inline constexpr size_t kMaxRtmpUrlBytes = 1024;

// Why the URL cannot be published to, in words for the log (never quoting
// the URL), or empty when it can: it must be rtmp:// or rtmps://, name a
// server, an application and a stream, hold no space or control character
// (librtmp would read what follows a space as its own options) and be no
// longer than kMaxRtmpUrlBytes. IPv6 literals are refused: librtmp cannot
// parse them.
std::string RtmpUrlProblem(const std::string& url);
