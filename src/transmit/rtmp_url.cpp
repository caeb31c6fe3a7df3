// SPDX-License-Identifier: GPL-2.0-or-later
#include "transmit/rtmp_url.h"

#include <cstdio>

// Builds the option text for librtmp and picks the stream name out of a URL. EscapeRtmpOptionValue
// makes each connect string safe to append; "a b" becomes "a\20b". Reading bytes as unsigned keeps
// those from 0x80 up out of the printable range.
std::string EscapeRtmpOptionValue(const std::string& value) {
  std::string escaped;
  escaped.reserve(value.size());
  for (unsigned char c : value) {
    if (c > ' ' && c < 0x7F && c != '\\') {
      escaped += static_cast<char>(c);
    } else {
      char hex[4];
      snprintf(hex, sizeof hex, "\\%02x", c);
      escaped += hex;
    }
  }
  return escaped;
}

std::string BuildRtmpSetupUrl(const std::string& url, const std::string& host, const std::string& user,
                              const std::string& password) {
  std::string text = url;
  text += " timeout=" + std::to_string(kRtmpTimeoutSeconds);
  // An empty value still adds its " conn=S:", so the three strings keep their positions.
  for (const std::string* value : {&host, &user, &password}) {
    text += " conn=S:" + EscapeRtmpOptionValue(*value);
  }
  return text;
}

std::string RtmpStreamNameOf(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) {
    return {};
  }
  const size_t end = url.find(' ', scheme + 3);
  const std::string address =
      url.substr(scheme + 3, end == std::string::npos ? std::string::npos : end - scheme - 3);
  const size_t app = address.find('/');
  if (app == std::string::npos) {
    return {};
  }
  const size_t stream = address.find('/', app + 1);
  if (stream == std::string::npos) {
    return {};
  }
  return address.substr(stream + 1);
}
