// SPDX-License-Identifier: GPL-2.0-or-later
// The ScreenCast portal's restore token, kept between runs so that the
// desktop's dialog is shown once: $XDG_STATE_HOME/kavovideo/screencast-restore-token
// (~/.local/state when the variable is unset), readable by the user only.
#pragma once

#include <string>

class RestoreTokenStore {
 public:
  RestoreTokenStore();
  // The stored token, or an empty string.
  std::string Load() const;
  // An empty token removes the file.
  void Save(const std::string& token) const;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};
