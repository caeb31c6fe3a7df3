// SPDX-License-Identifier: GPL-2.0-or-later
// Running the peer programs and reading what they write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A fresh folder under the system's temporary folder, removed with its
// contents at the end.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs a shell command line; true when it exits with 0.
bool RunCommand(const std::string& command);

std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// A binary PPM (P6, 8 bits) as written by djpeg: red, green, blue.
struct Ppm {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};
bool ReadPpm(const std::string& path, Ppm* out);
