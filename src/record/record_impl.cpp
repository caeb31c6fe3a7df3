// SPDX-License-Identifier: GPL-2.0-or-later
#include "record/record_impl.h"

#include <string>

#include "kavo/events.h"
#include "record/flv_record_file.h"
#include "runtime/tick_count.h"
#include "runtime/utf16.h"

namespace {

// Drives one recording file at a time and reports its fate to the notify target. Start opens the
// file, the write methods pass frames to it under lock_, and Stop closes it. fileOk_ gathers
// failures over the whole recording and decides the status of the end event. Events are sent after
// the guarded block ends, so the target's handler does not run under a lock taken here.
constexpr intptr_t kRecordEventCode = 7;
constexpr size_t kUtf8PathBytes = 260;

// The UTF-8 form of path, or "" when it is empty, does not fit the
// recorder's buffers, or holds units that UTF-8 cannot carry.
std::string ConvertPath(const char16_t* path) {
  const size_t units = Utf16Length(path, RecordImpl::kPathUnits);
  // At most 259 units pass, leaving room for the terminator in fileName_.
  if (units == 0 || units >= static_cast<size_t>(RecordImpl::kPathUnits)) {
    return "";
  }
  std::string utf8 = Utf16ToUtf8(path, units);
  // The byte limit is separate: 100 units of three bytes each make 300 and are refused. Converting
  // back and comparing catches units lost on the way, such as an unpaired surrogate.
  if (utf8.size() >= kUtf8PathBytes || Utf8ToUtf16(utf8) != std::u16string(path, units)) {
    return "";
  }
  return utf8;
}

}  // namespace

RecordImpl::RecordImpl(TickSource ticks) : ticks_(std::move(ticks)) {}

RecordImpl::~RecordImpl() = default;

bool RecordImpl::Start(const char16_t* path, const RecordVideoFormat& video, const RecordAudioFormat& audio) {
  LockGuard guard(lock_);
  recording_ = false;
  if (file_ != nullptr) {
    // The earlier recording ends here without an end event.
    file_->Close();
    file_.reset();
  }
  const std::string utf8 = ConvertPath(path);
  if (utf8.empty()) {
    return false;
  }
  // Copied before the file is opened, so fileName() shows the new path even when Open then fails.
  CopyUtf16(fileName_, kPathUnits, path);
  auto file = std::make_unique<FlvRecordFile>(ticks_);
  if (!file->Open(utf8.c_str(), video, audio)) {
    file->Close();
    return false;
  }
  file_ = std::move(file);
  fileOk_ = true;
  startTick_ = ticks_();
  recording_ = true;
  return true;
}

void RecordImpl::Stop() {
  {
    LockGuard guard(lock_);
    if (file_ != nullptr) {
      if (!file_->Close()) {
        fileOk_ = false;
      }
      file_.reset();
    }
    // Tests recording_ rather than file_, because a failed audio write has already dropped the
    // file and the end event is still due.
    if (!recording_) {
      return;
    }
  }
  recording_ = false;
  Notify(fileOk_ ? 0 : 1, reinterpret_cast<intptr_t>(fileName_));
}

bool RecordImpl::WriteVideo(const FrameRecord* frame) {
  if (frame == nullptr || frame->data == nullptr || frame->length < 0 || frame->capacity < frame->length) {
    return false;
  }
  {
    LockGuard guard(lock_);
    if (file_ == nullptr) {
      return false;
    }
    if (file_->WriteVideo(*frame)) {
      return true;
    }
  }
  // One lost frame marks the whole recording as failed, even if later writes succeed.
  fileOk_ = false;
  NotifyWriteFailure();
  return false;
}

bool RecordImpl::WriteAudio(const EncodedAudio* frame) {
  if (frame == nullptr || frame->data == nullptr || frame->length <= 0 || frame->capacity < frame->length) {
    return false;
  }
  {
    LockGuard guard(lock_);
    if (file_ == nullptr) {
      return false;
    }
    if (file_->WriteAudio(frame->data.get(), frame->length, frame->ageMs)) {
      return true;
    }
    file_->Close();
    file_.reset();
  }
  fileOk_ = false;
  NotifyWriteFailure();
  return false;
}

void RecordImpl::SetSequenceHeader(const uint8_t* record) {
  LockGuard guard(lock_);
  if (file_ != nullptr) {
    file_->SetSequenceHeader(record);
  }
}

void RecordImpl::SetAudioFormat(const RecordAudioFormat& audio) {
  LockGuard guard(lock_);
  if (file_ != nullptr) {
    file_->SetAudioFormat(audio);
  }
}

void RecordImpl::NotifyWriteFailure() {
  // Unsigned 32-bit subtraction survives a counter wrap: from 4294967000 to 704 is 1000 ms,
  // reported as 1 second.
  const uint32_t elapsed = ticks_() - startTick_;
  Notify(1, static_cast<intptr_t>(elapsed / 1000));
}

void RecordImpl::Notify(int32_t a, intptr_t c) {
  if (notifyTarget_ != nullptr) {
    notifyTarget_->OnNotify(EventRecordStatus, a, kRecordEventCode, c);
  }
}
