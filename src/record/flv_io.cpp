// SPDX-License-Identifier: GPL-2.0-or-later
#include "record/flv_io.h"

#include <cerrno>
#include <cstring>

#include "runtime/debug_log.h"

namespace Flash {

// Wraps one stdio output stream, tracking its position and remembering failures. A failed write or
// seek marks the file until the next Open, so Close reports it even if later writes succeed.
FLVIO::~FLVIO() { Close(); }

bool FLVIO::Open(const char* path) {
  // Ends any earlier file first; its result is not passed on.
  Close();
  file_ = fopen(path, "wb");
  if (file_ == nullptr) {
    DebugLog("Record file %s cannot be opened: %s", path, strerror(errno));
    return false;
  }
  open_ = true;
  failed_ = false;
  position_ = 0;
  return true;
}

int64_t FLVIO::Write(const void* data, int64_t length) {
  if (!open_ || data == nullptr || length <= 0) {
    return 0;
  }
  const size_t size = static_cast<size_t>(length);
  if (fwrite(data, 1, size, file_) != size) {
    failed_ = true;
    return -1;
  }
  position_ += length;
  return position_;
}

bool FLVIO::Seek(int64_t offset) {
  if (!open_ || fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) {
    failed_ = true;
    return false;
  }
  const long where = ftell(file_);
  if (where < 0) {
    failed_ = true;
    return false;
  }
  position_ = where;
  return true;
}

bool FLVIO::Close() {
  if (file_ == nullptr) {
    return true;
  }
  const bool flushed = fflush(file_) == 0;
  // Kept apart from the flush so that the stream is closed even when flushing fails.
  const bool closed = fclose(file_) == 0;
  file_ = nullptr;
  open_ = false;
  return flushed && closed && !failed_;
}

}  // namespace Flash
