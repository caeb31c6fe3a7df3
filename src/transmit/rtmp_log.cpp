// SPDX-License-Identifier: GPL-2.0-or-later
#include "transmit/rtmp_log.h"

#include <librtmp/log.h>
#include <librtmp/rtmp.h>

#include <algorithm>
#include <cstdio>

#include "runtime/debug_log.h"
#include "runtime/lock.h"

namespace {

// Routes librtmp's log lines into DebugLog with the registered secrets masked. One call stores the
// secrets and each redaction reads them, both under one lock, so they can be replaced while
// another thread is logging. They have to be set before the lines that may contain them, since
// each line is masked only as it passes through.
constexpr char kMask[] = "<redacted>";

Lock g_secretsLock;
// Guarded by g_secretsLock; longest first, so that a secret containing
// another is masked whole.
std::vector<std::string> g_secrets;

void ForwardLibraryLine(int level, const char* format, va_list args) {
  // The library's level numbers rise with detail, so this drops whatever lies above debug.
  if (level > RTMP_LOGDEBUG) {
    return;
  }
  char line[1024];
  vsnprintf(line, sizeof line, format, args);
  DebugLog("%s", RedactRtmpSecrets(line).c_str());
}

}  // namespace

void SetRtmpLogSecrets(std::vector<std::string> secrets) {
  // An empty secret would match at every position and keep the replacing loop inserting masks
  // without end.
  secrets.erase(std::remove(secrets.begin(), secrets.end(), std::string()), secrets.end());
  std::sort(secrets.begin(), secrets.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  LockGuard guard(g_secretsLock);
  g_secrets = std::move(secrets);
}

std::string RedactRtmpSecrets(std::string text) {
  LockGuard guard(g_secretsLock);
  for (const std::string& secret : g_secrets) {
    // The search resumes behind the inserted mask: a secret such as "red" also occurs in the
    // mask's own text and would otherwise be found again forever.
    for (size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + sizeof kMask - 1)) {
      text.replace(at, secret.size(), kMask);
    }
  }
  return text;
}

void InstallRtmpLogCallback() {
  RTMP_LogSetLevel(RTMP_LOGDEBUG);
  RTMP_LogSetCallback(ForwardLibraryLine);
}

void LogReceivedRtmpMessage(int packetType) {
  const char* handler = nullptr;
  switch (packetType) {
    case RTMP_PACKET_TYPE_AUDIO:
      handler = "HandleAudio";
      break;
    case RTMP_PACKET_TYPE_VIDEO:
      handler = "HandleVideo";
      break;
    case RTMP_PACKET_TYPE_INFO:
      handler = "HandleMetadata";
      break;
    case RTMP_PACKET_TYPE_CHUNK_SIZE:
      handler = "HandleChangeChunkSize";
      break;
    case RTMP_PACKET_TYPE_CONTROL:
      handler = "HandleCtrl";
      break;
    case RTMP_PACKET_TYPE_SERVER_BW:
      handler = "HandleServerBW";
      break;
    case RTMP_PACKET_TYPE_CLIENT_BW:
      handler = "HandleClientBW";
      break;
    default:
      return;
  }
  DebugPrint("**************>>>>>>>>>%s", handler);
}
