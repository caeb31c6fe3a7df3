// SPDX-License-Identifier: GPL-2.0-or-later
// Reading FLV files back in tests, a settable clock for the writer, and
// temporary folders.
#pragma once

#include <librtmp/amf.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace flv_test {

// The writer's tick source in tests: set now before each write.
inline uint32_t now = 0;
inline uint32_t Ticks() { return now; }

inline uint32_t BigEndian(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) {
    v = (v << 8) | p[i];
  }
  return v;
}

struct Tag {
  size_t offset;          // of the tag header
  uint32_t previousSize;  // the previous-tag size in front of it
  uint8_t type;
  uint32_t dataSize;
  uint32_t timestamp;
  std::vector<uint8_t> data;
};

struct FlvFile {
  std::vector<uint8_t> bytes;
  std::vector<Tag> tags;
  uint32_t finalPreviousSize = 0;  // after the last tag, when present
  bool complete = false;           // the tags fill the file exactly
};

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline FlvFile ReadFlv(const std::string& path) {
  FlvFile file;
  file.bytes = ReadBytes(path);
  const auto& b = file.bytes;
  size_t pos = 9;
  while (pos + 15 <= b.size()) {
    Tag tag;
    tag.previousSize = BigEndian(&b[pos], 4);
    tag.offset = pos + 4;
    tag.type = b[pos + 4];
    tag.dataSize = BigEndian(&b[pos + 5], 3);
    tag.timestamp = BigEndian(&b[pos + 8], 3) | (static_cast<uint32_t>(b[pos + 11]) << 24);
    const size_t end = pos + 15 + tag.dataSize;
    if (end > b.size()) {
      return file;
    }
    tag.data.assign(b.begin() + static_cast<long>(pos + 15), b.begin() + static_cast<long>(end));
    file.tags.push_back(std::move(tag));
    pos = end;
  }
  if (pos + 4 == b.size()) {
    file.finalPreviousSize = BigEndian(&b[pos], 4);
    file.complete = true;
  }
  return file;
}

// The onMetaData values as librtmp's own AMF decoder sees them.
class Metadata {
 public:
  explicit Metadata(const std::vector<uint8_t>& payload) {
    decoded_ = AMF_Decode(&object_, reinterpret_cast<const char*>(payload.data()),
                          static_cast<int>(payload.size()), 0);
    if (decoded_ == static_cast<int>(payload.size()) && AMF_CountProp(&object_) == 2) {
      AVal name;
      AMFProp_GetString(AMF_GetProp(&object_, nullptr, 0), &name);
      name_.assign(name.av_val, static_cast<size_t>(name.av_len));
      // AMFProp_GetObject hands out objects only; the array is read in place.
      array_ = AMF_GetProp(&object_, nullptr, 1)->p_vu.p_object;
    }
  }
  ~Metadata() { AMF_Reset(&object_); }
  Metadata(const Metadata&) = delete;
  Metadata& operator=(const Metadata&) = delete;

  const std::string& name() const { return name_; }
  int count() { return AMF_CountProp(&array_); }
  std::string Key(int index) {
    AVal key;
    AMFProp_GetName(AMF_GetProp(&array_, nullptr, index), &key);
    return std::string(key.av_val, static_cast<size_t>(key.av_len));
  }
  AMFObjectProperty* Find(const char* key) {
    AVal name = {const_cast<char*>(key), static_cast<int>(strlen(key))};
    return AMF_GetProp(&array_, &name, -1);
  }
  double Number(const char* key) { return AMFProp_GetNumber(Find(key)); }
  bool Bool(const char* key) { return AMFProp_GetBoolean(Find(key)) != 0; }

 private:
  AMFObject object_ = {};
  AMFObject array_ = {};
  int decoded_ = -1;
  std::string name_;
};

// A folder of its own under the system's temporary folder, removed at the
// end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kavo-record-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) != nullptr ? pattern : "";
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace flv_test
