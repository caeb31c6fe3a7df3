// SPDX-License-Identifier: GPL-2.0-or-later
#include "record/flv_writer.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "media/big_endian.h"
#include "media/flv_tag_body.h"
#include "record/amf_values.h"
#include "runtime/debug_log.h"
#include "runtime/tick_count.h"

namespace Flash {

namespace {

// Builds an FLV file as a chain of tags behind a 9-byte header. Open writes the header and a first
// metadata tag; later writes take a time from NextTimestamp, put out the tag start and then the
// body. lastTagSize_ links the chain, because a tag begins with the size of the one before it. The
// frame methods add no sequence headers, so the caller writes those through the config methods
// first. Finish comes last: it leaves the write position just behind the metadata, where another
// tag would overwrite media.
constexpr uint8_t kTagAudio = 8;
constexpr uint8_t kTagVideo = 9;
constexpr uint8_t kTagScript = 18;
constexpr int32_t kCodecAvc = 4;
constexpr int32_t kCodecAac = 10;
constexpr int64_t kHeaderSize = 9;
constexpr int32_t kMaxVideoConfig = 4096;
constexpr char kAuthor[] = "KavoVideo for Linux";

void AddNumber(AS_Value* array, const char* key, double value) {
  array->AddChild(std::make_unique<AS_Variable>(key, std::make_unique<AS_Double>(value)));
}

void AddBool(AS_Value* array, const char* key, bool value) {
  array->AddChild(std::make_unique<AS_Variable>(key, std::make_unique<AS_UInt8>(value ? 1 : 0)));
}

}  // namespace

FLVWriter::FLVWriter(TickSource ticks) : ticks_(std::move(ticks)) {}

bool FLVWriter::Open(const char* path, const RecordVideoFormat& video, const RecordAudioFormat& audio) {
  width_ = video.width;
  height_ = video.height;
  frameRate_ = video.frameRate;
  videoCodecId_ = kCodecAvc;
  audioCodecId_ = kCodecAac;
  SetAudioFormat(audio);
  if (path == nullptr || path[0] == '\0' || !io_.Open(path)) {
    return false;
  }
  if (!WriteHeader()) {
    io_.Close();
    return false;
  }
  try {
    // Reserves one byte per pixel, 2,073,600 for 1920x1080, to spare early frames a reallocation.
    // Failure is not fatal, since WriteVideoFrame grows the buffer on demand.
    tagBuffer_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_), 0);
  } catch (const std::bad_alloc&) {
    tagBuffer_.clear();
  }
  return true;
}

bool FLVWriter::WriteHeader() {
  uint8_t header[kHeaderSize] = {'F', 'L', 'V', 1, 0, 0, 0, 0, 9};
  // Bit 0 announces video and bit 2 audio. Open sets both codec ids before this runs, so the byte
  // becomes 5.
  header[4] = static_cast<uint8_t>((videoCodecId_ != -1 ? 0x01 : 0) | (audioCodecId_ != -1 ? 0x04 : 0));
  if (!io_.Seek(0)) {
    return false;
  }
  fileSize_ = 0;
  if (io_.Write(header, sizeof header) <= 0 || !WriteMetadata()) {
    return false;
  }
  fileSize_ = io_.position();
  return true;
}

// Runs once from WriteHeader with zero totals and again from Finish with the final ones. The
// second tag must be exactly as long as the first or it would damage the tag behind it. The set of
// entries therefore depends only on the codec ids, which stay fixed after Open; a new entry must
// not depend on figures that change during recording.
bool FLVWriter::WriteMetadata() {
  try {
    AS_String name("onMetaData");
    AS_ECMA_Array array;
    const bool hasVideo = videoCodecId_ != -1;
    const bool hasAudio = audioCodecId_ != -1;
    AddNumber(&array, "duration", static_cast<double>(duration_) / 1000.0);
    AddNumber(&array, "filesize", static_cast<double>(fileSize_));
    array.AddChild(std::make_unique<AS_Variable>("author", std::make_unique<AS_String>(kAuthor)));
    AddNumber(&array, "lasttimestamp", static_cast<double>(lastTimestamp_) / 1000.0);
    AddBool(&array, "hasVideo", hasVideo);
    if (hasVideo) {
      AddNumber(&array, "width", width_);
      AddNumber(&array, "height", height_);
      AddNumber(&array, "framerate", frameRate_);
    }
    const bool knownVideoCodec = videoCodecId_ == 2 || videoCodecId_ == kCodecAvc;
    AddNumber(&array, "videocodecid", knownVideoCodec ? videoCodecId_ : 0);
    // The first metadata tag is written while duration_ is still 0, so the division needs this
    // guard.
    const double dataRate =
        duration_ > 0 ? static_cast<double>(videoBytes_) * 8.0 * 1000.0 / static_cast<double>(duration_)
                      : 0.0;
    AddNumber(&array, "videodatarate", dataRate);
    AddBool(&array, "hasAudio", hasAudio);
    const bool knownAudioCodec = audioCodecId_ == 2 || audioCodecId_ == kCodecAac;
    AddNumber(&array, "audiocodecid", knownAudioCodec ? audioCodecId_ : 0);
    if (hasAudio) {
      AddNumber(&array, "audiosamplerate", audioSampleRate_);
      AddNumber(&array, "audiosamplesize", 16);
      AddBool(&array, "stereo", audioChannels_ > 1);
    }

    const int dataSize = name.Size() + array.Size();
    std::vector<uint8_t> payload(static_cast<size_t>(dataSize));
    uint8_t* cursor = payload.data();
    if (name.Write(&cursor) != 0 || array.Write(&cursor) != 0) {
      return false;
    }
    // The first four bytes stay 0 because no tag precedes this one; the timestamp bytes stay 0
    // too.
    uint8_t tagStart[15] = {};
    tagStart[4] = kTagScript;
    WriteBigEndian(tagStart + 5, static_cast<uint32_t>(dataSize), 3);
    if (io_.Write(tagStart, sizeof tagStart) <= 0 || io_.Write(payload.data(), dataSize) <= 0) {
      return false;
    }
    lastTagSize_ = static_cast<uint32_t>(dataSize) + 11;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// The first call sets the time origin and yields 0: calls at ticks 1000 and 1040 give 0 and 40.
// Callers test it last in their conditions, so rejected input neither starts the clock nor extends
// duration_.
bool FLVWriter::NextTimestamp(uint32_t* timestamp) {
  const int64_t now = ticks_();
  if (firstTag_) {
    firstTag_ = false;
    startTick_ = now;
  }
  const int64_t elapsed = now - startTick_;
  if (elapsed < 0) {
    return false;
  }
  lastTimestamp_ = duration_ = elapsed;
  *timestamp = static_cast<uint32_t>(elapsed);
  return true;
}

bool FLVWriter::WriteTagStart(uint8_t tagType, uint32_t dataSize, uint32_t timestamp) {
  uint8_t tagStart[15] = {};
  // The previous size takes 4 bytes and the tag header 11, which makes 15. The stream id in the
  // last three bytes stays 0.
  WriteBigEndian(tagStart, lastTagSize_, 4);
  tagStart[4] = tagType;
  WriteBigEndian(tagStart + 5, dataSize, 3);
  // The low 24 bits go first and the top 8 follow in a separate byte: 0x01020304 is stored as 02
  // 03 04 01.
  WriteBigEndian(tagStart + 8, timestamp & 0xFFFFFF, 3);
  tagStart[11] = static_cast<uint8_t>(timestamp >> 24);
  return io_.Write(tagStart, sizeof tagStart) > 0;
}

bool FLVWriter::WriteVideoConfig(const uint8_t* config, int32_t length) {
  uint32_t timestamp = 0;
  if (!io_.IsOpen() || config == nullptr || length <= 0 || length > kMaxVideoConfig ||
      !NextTimestamp(&timestamp)) {
    return false;
  }
  const auto dataSize = static_cast<uint32_t>(length);
  if (!WriteTagStart(kTagVideo, dataSize, timestamp) || io_.Write(config, length) <= 0) {
    return false;
  }
  videoBytes_ += dataSize;
  // A tag's size counts its 11-byte header but not the previous-size field: a 100-byte body gives
  // 111.
  lastTagSize_ = dataSize + 11;
  fileSize_ = io_.position();
  return true;
}

void FLVWriter::SetAudioFormat(const RecordAudioFormat& audio) {
  audioChannels_ = audio.channels;
  audioSampleRate_ = audio.sampleRate;
  // Prepared here so that WriteAudioConfig only has to copy it out. A change after that tag is
  // written does not reach the file until WriteAudioConfig is called again.
  audioConfig_ = AacSequenceHeader(audio.stream);
}

bool FLVWriter::WriteAudioConfig() {
  uint32_t timestamp = 0;
  if (!io_.IsOpen() || !NextTimestamp(&timestamp)) {
    return false;
  }
  const auto size = static_cast<uint32_t>(audioConfig_.size());
  if (!WriteTagStart(kTagAudio, size, timestamp) || io_.Write(audioConfig_.data(), int32_t(size)) <= 0) {
    return false;
  }
  lastTagSize_ = size + 11;
  fileSize_ = io_.position();
  return true;
}

bool FLVWriter::WriteAudioFrame(const uint8_t* data, int32_t length, int32_t ageMs) {
  uint8_t header[kAudioTagHeaderSize];
  WriteAudioTagHeader(header);
  uint32_t timestamp = 0;
  if (data == nullptr || length <= 0 || !io_.IsOpen() || !NextTimestamp(&timestamp)) {
    return false;
  }
  // Signed 64-bit arithmetic keeps the subtraction from wrapping. At 40 ms, an age of 50 gives 0
  // and an age of -20 gives 60. duration_ keeps the unshifted 40.
  timestamp = static_cast<uint32_t>(std::max<int64_t>(int64_t{timestamp} - ageMs, 0));
  const uint32_t dataSize = static_cast<uint32_t>(length) + sizeof header;
  if (!WriteTagStart(kTagAudio, dataSize, timestamp) || io_.Write(header, sizeof header) <= 0 ||
      io_.Write(data, length) <= 0) {
    return false;
  }
  lastTagSize_ = dataSize + 11;
  fileSize_ = io_.position();
  return true;
}

bool FLVWriter::WriteVideoFrame(const FrameRecord& frame) {
  if (!io_.IsOpen() || !frame.data || frame.length < 0) {
    return false;
  }
  const size_t needed = static_cast<size_t>(frame.length) + 1056;
  if (tagBuffer_.size() < needed) {
    try {
      // Grows beyond the need so that slightly larger frames fit later: a 10,000-byte frame needs
      // 11,056 and gets 15,152. The old contents may be lost, as the body is built afterwards.
      tagBuffer_.assign(needed + 4096, 0);
    } catch (const std::exception& e) {
      DebugLog("Write Flv file: %s", e.what());
      return false;
    }
  }
  // Taken only after the resize, which can move the storage.
  uint8_t* payload = tagBuffer_.data();
  const int32_t bodySize = WriteVideoTagBody(frame, AvccUnits::kReferenceSlicesOnly, payload,
                                             static_cast<int32_t>(tagBuffer_.size()));
  uint32_t timestamp = 0;
  if (bodySize < 0 || !NextTimestamp(&timestamp)) {
    return false;
  }
  timestamp = static_cast<uint32_t>(std::max<int64_t>(int64_t{timestamp} - frame.ageMs, 0));
  const auto dataSize = static_cast<uint32_t>(bodySize);
  if (!WriteTagStart(kTagVideo, dataSize, timestamp) || io_.Write(payload, dataSize) <= 0) {
    return false;
  }
  videoBytes_ += dataSize;
  fileSize_ = io_.position();
  lastTagSize_ = dataSize + 11;
  return true;
}

bool FLVWriter::Finish() {
  if (!io_.IsOpen()) {
    return true;
  }
  uint8_t lastSize[4];
  WriteBigEndian(lastSize, lastTagSize_, 4);
  // Must precede WriteMetadata, which replaces lastTagSize_ with the size of the metadata tag. A
  // failed append does not stop the rewrite but still makes the result false.
  const bool appended = io_.Write(lastSize, sizeof lastSize) > 0;
  return io_.Seek(kHeaderSize) && WriteMetadata() && appended;
}

}  // namespace Flash
