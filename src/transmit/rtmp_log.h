// SPDX-License-Identifier: GPL-2.0-or-later
// librtmp's log, routed through the module's log and kept free of secrets.
#pragma once

#include <string>
#include <vector>

// Texts that never reach a log line in the clear: the stream key, the user
// and the password of the connection being made, in every form librtmp
// may turn them into (%xx-decoded, without a media ending) and any
// beginning of those of 6 or more characters (librtmp cuts what it dumps).
// Process-wide, like the library's log callback; empty texts are ignored.
void SetRtmpLogSecrets(std::vector<std::string> secrets);

// The text with every occurrence of a secret, or of such a piece of it,
// replaced by a mask.
std::string RedactRtmpSecrets(std::string text);

// Sets the library's log level to debug (never higher: its debug2 level
// dumps whole packets in hex) and its callback to one that writes each
// line, redacted, with DebugLog.
void InstallRtmpLogCallback();

// The extra line for a received message of the given RTMP type, when that
// type has one (audio, video, metadata, chunk size, user control, server
// and client bandwidth).
void LogReceivedRtmpMessage(int packetType);
