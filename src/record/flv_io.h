// SPDX-License-Identifier: GPL-2.0-or-later
// The FLV writer's file: a stdio stream and the byte count the writer keeps
// in step with the file offset. Every write is checked, since stdio only
// notices a full disk when its buffer goes out.
#pragma once

#include <cstdint>
#include <cstdio>

namespace Flash {

class FLVIO {
 public:
  FLVIO() = default;
  FLVIO(const FLVIO&) = delete;
  FLVIO& operator=(const FLVIO&) = delete;
  virtual ~FLVIO();

  // Creates or truncates the file; position 0.
  bool Open(const char* path);
  // The new position; 0 when the file is not open or there is nothing to
  // write, -1 when the bytes did not all go out (position unchanged).
  int64_t Write(const void* data, int64_t length);
  // Moves to offset and takes the position from the file.
  bool Seek(int64_t offset);
  // Flushes and closes; false when buffered bytes could not be written or
  // an earlier write of this file failed.
  bool Close();

  bool IsOpen() const { return open_; }
  int64_t position() const { return position_; }

 private:
  FILE* file_ = nullptr;
  bool open_ = false;
  bool failed_ = false;
  int64_t position_ = 0;
};

}  // namespace Flash
