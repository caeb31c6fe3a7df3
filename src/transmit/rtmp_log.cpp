// SPDX-License-Identifier: GPL-2.0-or-later
#include "transmit/rtmp_log.h"

#include <librtmp/log.h>
#include <librtmp/rtmp.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "runtime/debug_log.h"
#include "runtime/lock.h"

namespace {

constexpr char kMask[] = "<redacted>";
constexpr size_t kMaskLength = sizeof kMask - 1;
// librtmp cuts the strings it dumps (at about 255 characters) and whole
// lines; a secret's beginning this long or longer is masked wherever it
// shows.
constexpr size_t kShortestPiece = 6;

Lock g_secretsLock;
// Guarded by g_secretsLock: every form of every secret, longest first, so
// that a form containing another is masked whole.
std::vector<std::string> g_secrets;

int HexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// %xx sequences decoded, as librtmp does to the stream name.
std::string PercentDecoded(const std::string& text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    const int high = i + 2 < text.size() && text[i] == '%' ? HexValue(text[i + 1]) : -1;
    const int low = high >= 0 ? HexValue(text[i + 2]) : -1;
    if (low >= 0) {
      decoded += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// What librtmp may send and echo in place of the secret: as given and
// %xx-decoded, each also without a media ending (it drops ".flv" and
// ".mp3", and ".mp4" names travel behind an "mp4:" prefix, which holds the
// name as given).
void AddForms(const std::string& secret, std::vector<std::string>* forms) {
  for (const std::string& form : {secret, PercentDecoded(secret)}) {
    forms->push_back(form);
    const size_t dot = form.rfind('.');
    if (dot != std::string::npos && dot > 0 && form.size() - dot == 4) {
      forms->push_back(form.substr(0, dot));
    }
  }
}

// Masks, from at on, the longest beginning of form (kShortestPiece or
// more) found in text; the next search position, or npos.
size_t MaskFirstPiece(const std::string& form, size_t at, std::string* text) {
  const size_t shortest = std::min(form.size(), kShortestPiece);
  at = text->find(std::string_view(form).substr(0, shortest), at);
  if (at == std::string::npos) {
    return at;
  }
  size_t length = shortest;
  while (length < form.size() && at + length < text->size() && (*text)[at + length] == form[length]) {
    ++length;
  }
  text->replace(at, length, kMask);
  return at + kMaskLength;
}

void ForwardLibraryLine(int level, const char* format, va_list args) {
  if (level > RTMP_LOGDEBUG) {
    return;
  }
  char line[1024];
  vsnprintf(line, sizeof line, format, args);
  DebugLog("%s", RedactRtmpSecrets(line).c_str());
}

}  // namespace

void SetRtmpLogSecrets(std::vector<std::string> secrets) {
  std::vector<std::string> forms;
  for (const std::string& secret : secrets) {
    if (!secret.empty()) {
      AddForms(secret, &forms);
    }
  }
  std::sort(forms.begin(), forms.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
  LockGuard guard(g_secretsLock);
  g_secrets = std::move(forms);
}

std::string RedactRtmpSecrets(std::string text) {
  LockGuard guard(g_secretsLock);
  for (const std::string& form : g_secrets) {
    for (size_t at = MaskFirstPiece(form, 0, &text); at != std::string::npos;
         at = MaskFirstPiece(form, at, &text)) {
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
