// SPDX-License-Identifier: GPL-2.0-or-later
#include "peer_tools.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

// Gives the peer tests a scratch folder, a shell call and whole-file reads and writes, so pictures
// pass to outside programs and back through files.
TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kavo-imaging-XXXXXX").string();
  // mkdtemp overwrites the six X's in place, so path_ is taken only afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

TempFolder::~TempFolder() {
  // With an error_code, a failed removal doesn't throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

bool RunCommand(const std::string& command) { return std::system(command.c_str()) == 0; }

std::vector<uint8_t> ReadBytes(const std::string& path) {
  // A file that can't be opened gives an empty vector.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool ReadPpm(const std::string& path, Ppm* out) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maximum = 0;
  in >> magic >> out->width >> out->height >> maximum;
  if (!in || magic != "P6" || maximum != 255 || out->width <= 0 || out->height <= 0) {
    return false;
  }
  // Exactly one byte: skipping all whitespace would also eat pixels valued 10 or 32.
  in.get();  // the one blank after the header
  out->rgb.resize(static_cast<size_t>(out->width) * out->height * 3);
  in.read(reinterpret_cast<char*>(out->rgb.data()), static_cast<std::streamsize>(out->rgb.size()));
  // A 320 x 240 picture needs 230400 bytes; fewer fail, extra ones go unnoticed.
  return static_cast<size_t>(in.gcount()) == out->rgb.size();
}
