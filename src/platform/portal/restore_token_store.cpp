// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/portal/restore_token_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

constexpr size_t kMaxTokenLength = 256;

std::string StateFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && state[0] == '/') {
    return state;
  }
  const char* home = std::getenv("HOME");
  return home && home[0] == '/' ? std::string(home) + "/.local/state" : std::string();
}

bool IsTokenText(const std::string& text) {
  for (const char c : text) {
    if (c < 0x21 || c > 0x7e) {
      return false;
    }
  }
  return !text.empty();
}

}  // namespace

RestoreTokenStore::RestoreTokenStore() {
  const std::string folder = StateFolder();
  if (!folder.empty()) {
    path_ = folder + "/kavovideo/screencast-restore-token";
  }
}

std::string RestoreTokenStore::Load() const {
  if (path_.empty()) {
    return {};
  }
  // Load runs inside the desktop capture's open: whatever sits at the path
  // (a FIFO without a writer, a device) must not keep it waiting.
  const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    return {};
  }
  struct stat info {};
  const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  // One byte more than a token and its newline tells a longer file apart.
  char buffer[kMaxTokenLength + 2];
  const ssize_t got = regular ? read(fd, buffer, sizeof buffer) : -1;
  close(fd);
  if (got <= 0) {
    return {};
  }
  std::string token(buffer, size_t(got));
  while (!token.empty() && token.back() == '\n') {
    token.pop_back();
  }
  if (token.size() > kMaxTokenLength) {
    return {};
  }
  return IsTokenText(token) ? token : std::string();
}

void RestoreTokenStore::Save(const std::string& token) const {
  if (path_.empty()) {
    return;
  }
  if (!IsTokenText(token) || token.size() > kMaxTokenLength) {
    unlink(path_.c_str());
    return;
  }
  // Both folders may be missing on a fresh account.
  const std::string folder = path_.substr(0, path_.rfind('/'));
  mkdir(folder.substr(0, folder.rfind('/')).c_str(), 0700);
  mkdir(folder.c_str(), 0700);
  const std::string temporary = path_ + ".new";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return;
  }
  const std::string line = token + "\n";
  const bool written = write(fd, line.data(), line.size()) == ssize_t(line.size());
  close(fd);
  if (!written || rename(temporary.c_str(), path_.c_str()) != 0) {
    unlink(temporary.c_str());
  }
}
