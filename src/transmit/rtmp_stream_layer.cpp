// SPDX-License-Identifier: GPL-2.0-or-later
#include "transmit/rtmp_stream_layer.h"

#include <librtmp/amf.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "runtime/debug_log.h"
#include "runtime/sync_time.h"
#include "runtime/tick_count.h"
#include "runtime/utf16.h"
#include "transmit/rtmp_log.h"
#include "transmit/rtmp_url.h"

namespace {

// Runs one RTMP publishing connection. Connect copies the settings, sets up and opens the client,
// publishes, then sends the metadata and sequence headers, and only after that sets the zero point
// of the time stamps. From then on SendData and SendPacket turn media into chunks and write them,
// putting the audio header before the connection's first audio and a periodic "onFI" in between.
// Command messages are built in one shared area, so each must be sent before the next is built.
// The settings have their own lock; the connection state has none, so its calls must not overlap.
constexpr double kFlvCodecAvc = 7;
constexpr double kFlvCodecAac = 10;

constexpr int kChunkStream = 4;
constexpr int32_t kCommandHeaderRoom = 128;
// Room for the largest sequence header a record can hold.
constexpr int32_t kCommandAreaBytes = kSequenceHeaderRecordSize - kSequenceHeaderDataOffset;
constexpr int32_t kBatchBufferBytes = 65535;
constexpr int32_t kExtraRecordBytes = 300;
constexpr uint32_t kInfoIntervalMs = 5000;

// Bounded conversions of the settings' UTF-16 fields, as their byte
// buffers would hold them.
std::string FieldText(const char16_t* field, size_t units, size_t maxBytes) {
  std::string text = Utf16ToUtf8(field, units);
  if (text.size() >= maxBytes) {
    text.resize(maxBytes - 1);
  }
  return text;
}

// The AVal only points at the text and owns nothing, so the text must outlive it. The const_cast
// is there because AVal holds a char*; the encoders only read it.
AVal Text(const char* text) { return AVal{const_cast<char*>(text), static_cast<int>(strlen(text))}; }

}  // namespace

std::unique_ptr<TransmitLayer> CreateRtmpStreamLayer() { return std::make_unique<RtmpStreamLayer>(); }

RtmpStreamLayer::RtmpStreamLayer() : RtmpStreamLayer(GetTickCount, GetLocalTime) {}

RtmpStreamLayer::RtmpStreamLayer(TickSource ticks, LocalTimeSource localTime)
    : ticks_(std::move(ticks)),
      localTime_(std::move(localTime)),
      commandBuffer_(new uint8_t[kCommandHeaderRoom + kCommandAreaBytes]()),
      batchBuffer_(new uint8_t[kBatchBufferBytes]()),
      sequenceHeader_(new uint8_t[kSequenceHeaderRecordSize]()),
      extra_(new uint8_t[kExtraRecordBytes]()) {
  // Message bodies start here so that the chunk header can be written directly in front of them
  // without moving the body.
  commandArea_ = commandBuffer_.get() + kCommandHeaderRoom;
}

// The send queue closes the connection before it destroys the layer.
RtmpStreamLayer::~RtmpStreamLayer() = default;

void RtmpStreamLayer::SetServer(const RtmpServerSettings& server) {
  LockGuard guard(settingsLock_);
  server_ = server;
}

void RtmpStreamLayer::SetProxy(const NetworkProxySettings& proxy) {
  LockGuard guard(settingsLock_);
  proxy_ = proxy;
}

// Holds the code of the latest failed Connect. A successful one does not clear it, so it means
// something only right after a failure.
int32_t RtmpStreamLayer::LastError() { return lastError_; }

// Always reads kSequenceHeaderRecordSize bytes, so the record must be a full one. Null keeps the
// record already held. SendAVPacket picks the new one up the next time it runs.
void RtmpStreamLayer::SetSequenceHeader(const uint8_t* record) {
  LockGuard guard(settingsLock_);
  if (record != nullptr) {
    memcpy(sequenceHeader_.get(), record, kSequenceHeaderRecordSize);
  }
}

void RtmpStreamLayer::SetExtra(const uint8_t* record) {
  LockGuard guard(settingsLock_);
  if (record != nullptr) {
    memcpy(extra_.get(), record, kExtraRecordBytes);
  }
}

bool RtmpStreamLayer::Connect() {
  RtmpServerSettings server;
  {
    // The lock covers only the copying. The network waits below run without it, so a setter on
    // another thread is not held up by a slow server.
    LockGuard guard(settingsLock_);
    server = server_;
    format_ = Format();
  }
  // Built once per connection from the copied format, so the header sent with the first audio and
  // the one ResendAudioHeader repeats both match the announced metadata.
  aacSequenceHeader_ = AacSequenceHeader(format_.audio);
  const std::string url = FieldText(server.url, std::size(server.url), 4096);
  const std::string host = FieldText(server.host, std::size(server.host), 1024);
  const std::string user = FieldText(server.user, std::size(server.user), 128);
  const std::string password = FieldText(server.password, std::size(server.password), 128);
  // The secrets must be known to the log before the next line prints the URL and before the
  // library's log callback is installed.
  SetRtmpLogSecrets({RtmpStreamNameOf(url), user, password});
  DebugLog("%s", RedactRtmpSecrets(url).c_str());

  // A starting value for an "onFI" that goes out before any packet has brought its own capture
  // time.
  localTime_(&captureTime_);
  lastInfoTick_ = 0;
  baseTick_ = 0;
  connected_ = false;
  audioHeaderSent_ = false;
  InstallRtmpLogCallback();

  const std::string problem = RtmpUrlProblem(url);
  if (!problem.empty()) {
    DebugLog("RTMP URL refused: %s", problem.c_str());
  }
  // A refused URL never reaches Setup, as the || stops there. Both cases report 9; the later steps
  // report 10 for the connection, 11 for publishing and 12 for the opening messages.
  if (!problem.empty() || !client_.Setup(BuildRtmpSetupUrl(url, host, user, password))) {
    lastError_ = 9;
    Close();
    return false;
  }
  if (!client_.Connect()) {
    lastError_ = 10;
    Close();
    DebugPrint("RTMP Connect IS ERROR!\n");
    return false;
  }
  if (!client_.Publish()) {
    lastError_ = 11;
    DebugPrint("RTMP ConnectStream IS ERROR!\n");
    Close();
    return false;
  }
  DebugPrint("CONNECT IS OK!\n");
  if (!SendStartPacket()) {
    lastError_ = 12;
    Close();
    DebugLog("SendStartPacket IS ERROR!\n");
    return false;
  }
  // Fails when no usable sequence header has been set, so SetSequenceHeader has to come before
  // Connect.
  if (!SendAVPacket()) {
    lastError_ = 12;
    Close();
    DebugLog("SendAVPacket IS ERROR!\n");
    return false;
  }
  DebugLog("rtmp server IS OK!\n");
  // Read after the handshake and the opening messages, which are stamped 0, so the time they took
  // does not count in the stream's time. It also puts the first periodic "onFI" a full interval
  // after the connection.
  const uint32_t now = ticks_();
  lastInfoTick_ = now;
  baseTick_ = now;
  // An "onFI" before this connection's first packet is stamped at its start.
  lastPacketTick_ = now;
  connected_ = true;
  return true;
}

// Also the clean-up for each failed step of Connect. audioHeaderSent_ stays as it is, because the
// next Connect resets it.
void RtmpStreamLayer::Close() {
  client_.Close();
  baseTick_ = 0;
  connected_ = false;
}

// bodyEnd must point into commandArea_, just past a body that starts at its beginning; the size is
// the distance between the two. Null means the body could not be built, so callers can pass
// BuildInfo's result on unchecked.
bool RtmpStreamLayer::SendCommand(uint8_t packetType, uint8_t headerType, uint32_t timestamp,
                                  const uint8_t* bodyEnd, bool queue) {
  if (bodyEnd == nullptr) {
    return false;
  }
  RTMPPacket packet{};
  packet.m_headerType = headerType;
  packet.m_packetType = packetType;
  packet.m_nChannel = kChunkStream;
  packet.m_nTimeStamp = timestamp;
  packet.m_nInfoField2 = client_.StreamId();
  packet.m_nBodySize = static_cast<uint32_t>(bodyEnd - commandArea_);
  packet.m_body = reinterpret_cast<char*>(commandArea_);
  return client_.SendPacket(packet, queue);
}

bool RtmpStreamLayer::SendStartPacket() {
  char* out = reinterpret_cast<char*>(commandArea_);
  char* end = out + kCommandAreaBytes;
  AVal setDataFrame = Text("@setDataFrame");
  AVal onMetaData = Text("onMetaData");
  out = AMF_EncodeString(out, end, &setDataFrame);
  // The AMF encoders return null when the value does not fit before end. Each step therefore tests
  // out first, and one failure carries through to the final check.
  if (out != nullptr) {
    out = AMF_EncodeString(out, end, &onMetaData);
  }
  if (out != nullptr) {
    *out++ = AMF_OBJECT;
  }

  struct Property {
    const char* name;
    const char* text;  // null for a number
    double number;
  };
  // The fixed announcement of the default stream; a chosen format is
  // announced with its true figures.
  const StreamFormat& format = format_;
  // Video and audio are judged separately: a chosen video format with default audio announces its
  // own size and frame rate beside 44100 Hz and 2 channels.
  const bool video = !format.IsDefaultVideo();
  const bool audio = !format.IsDefaultAudio();
  const Property properties[] = {
      {"author", "Kavo", 0},
      {"copyright", "Kavo", 0},
      {"description", "Kavo Video", 0},
      {"keywords", "RTMP H.264/MP3 Kavo Video", 0},
      {"rating", " ", 0},
      {"title", "Kavo Video", 0},
      {"presetname", "Custom", 0},
      {"creationdate", "Mon Oct 10 18:02:39 2011", 0},
      {"videodevice", "USB 2.0 Camera", 0},
      {"framerate", nullptr, video ? double(format.frameRate) : 25},
      {"width", nullptr, video ? double(format.width) : 320},
      {"height", nullptr, video ? double(format.height) : 240},
      // A chosen format names its codecs by their FLV numbers (7 AVC, 10
      // AAC), which players read without probing the stream.
      {"videocodecid", video ? nullptr : "avc1", kFlvCodecAvc},
      {"videodatarate", nullptr, 200},
      {"avclevel", nullptr, 31},
      {"avcprofile", nullptr, 77},
      {"videokeyframe_frequency", nullptr, 5},
      {"audiodevice", "Logitech USB Headset", 0},
      {"audiosamplerate", nullptr, audio ? double(format.audio.sampleRate) : 44100},
      {"audiochannels", nullptr, audio ? double(format.audio.channels) : 2},
      {"audioinputvolume", nullptr, 75},
      {"audiocodecid", audio ? nullptr : ".mp3", kFlvCodecAac},
      {"audiodatarate", nullptr, audio ? AacStreamBitRate(format.audio) / 1000.0 : 32},
  };
  for (const Property& property : properties) {
    if (out == nullptr) {
      break;
    }
    AVal name = Text(property.name);
    // The text decides the AMF type, and number is ignored when there is one. Default video thus
    // sends videocodecid as the string "avc1"; a chosen format has null there and sends the number
    // 7.
    if (property.text != nullptr) {
      AVal value = Text(property.text);
      out = AMF_EncodeNamedString(out, end, &name, &value);
    } else {
      out = AMF_EncodeNamedNumber(out, end, &name, property.number);
    }
  }
  // An AMF object ends with an empty property name, which is two zero length bytes, and the end
  // marker: three bytes in all.
  if (out == nullptr || end - out < 3) {
    return false;
  }
  *out++ = 0;
  *out++ = 0;
  *out++ = AMF_OBJECT_END;
  return SendCommand(RTMP_PACKET_TYPE_INFO, RTMP_PACKET_SIZE_LARGE, 0, reinterpret_cast<uint8_t*>(out), true);
}

bool RtmpStreamLayer::SendAVPacket() {
  // Nothing sensible goes out without a sequence header.
  int32_t length = 0;
  {
    // Held until the body is copied, so that SetSequenceHeader cannot replace the record between
    // finding the body and copying it.
    LockGuard guard(settingsLock_);
    const uint8_t* body = AvcSequenceHeaderBody(sequenceHeader_.get(), &length);
    if (body == nullptr) {
      return false;
    }
    memcpy(commandArea_, body, length);
  }
  DebugLog("SendAVPacket().........Time Tick:%d...1...", static_cast<int>(baseTick_));
  if (!SendCommand(RTMP_PACKET_TYPE_VIDEO, RTMP_PACKET_SIZE_LARGE, 0, commandArea_ + length, false)) {
    return false;
  }
  // With no audio seen yet the connection still counts as announced. audioHeaderSent_ stays false,
  // and SerializeMedia sends the header with the first audio.
  if (Statistics() == nullptr || !Statistics()->audioSeen.load(std::memory_order_relaxed)) {
    return true;
  }
  DebugLog("SendAVPacket().........*****Send Audio Coder Info.......");
  // Overwrites the video header in the shared area, which is possible only because that message
  // has already been sent.
  memcpy(commandArea_, aacSequenceHeader_.data(), aacSequenceHeader_.size());
  audioHeaderSent_ = SendCommand(RTMP_PACKET_TYPE_AUDIO, RTMP_PACKET_SIZE_MEDIUM, 0,
                                 commandArea_ + aacSequenceHeader_.size(), false);
  return audioHeaderSent_;
}

// RTMP time stamps are 32 bits wide and wrap like the ticks. The send queue
// hands over nothing made before the connection.
uint32_t RtmpStreamLayer::Timestamp(uint32_t tick) const { return tick - baseTick_; }

// Returns the end of the body built in commandArea_, or null when it does not fit. The result
// holds only until the next command is built, so callers pass it straight to SendCommand. The date
// is written month first.
const uint8_t* RtmpStreamLayer::BuildInfo(const SystemTime& time, const char* thirdName,
                                          const char* thirdValue) {
  char date[32];
  char clock[32];
  snprintf(date, sizeof date, "%02d-%02d-%04d", time.month, time.day, time.year);
  snprintf(clock, sizeof clock, "%02d:%02d:%02d.%d", time.hour, time.minute, time.second, time.milliseconds);
  char* out = reinterpret_cast<char*>(commandArea_);
  char* end = out + kCommandAreaBytes;
  AVal onFI = Text("onFI");
  out = AMF_EncodeString(out, end, &onFI);
  if (out != nullptr) {
    *out++ = AMF_OBJECT;
  }
  const std::pair<const char*, const char*> properties[] = {
      {"sd", date}, {"st", clock}, {thirdName, thirdValue}};
  for (const auto& [nameText, valueText] : properties) {
    if (out == nullptr) {
      break;
    }
    AVal name = Text(nameText);
    AVal value = Text(valueText);
    out = AMF_EncodeNamedString(out, end, &name, &value);
  }
  if (out == nullptr || end - out < 3) {
    return nullptr;
  }
  *out++ = 0;
  *out++ = 0;
  *out++ = AMF_OBJECT_END;
  return reinterpret_cast<uint8_t*>(out);
}

// Stamped with the latest packet's tick and capture time, not the current ones, so the message
// does not run ahead of the media already sent.
void RtmpStreamLayer::SendPeriodicInfo() {
  const uint32_t now = ticks_();
  // Unsigned subtraction keeps the interval right across a wrap of the tick count.
  if (now - lastInfoTick_ < kInfoIntervalMs) {
    return;
  }
  const MediaStatistics none;
  const MediaStatistics& statistics = Statistics() != nullptr ? *Statistics() : none;
  char line[128];
  snprintf(line, sizeof line, "D:%d/%d/%d/%d/%d/%d", statistics.sendRate.load(), statistics.audioRate.load(),
           statistics.videoRate.load(), statistics.qualityBitRate.load(), statistics.qualityFrameRate.load(),
           statistics.inputFrameRate.load());
  const uint8_t* end = BuildInfo(captureTime_, "sa", line);
  // Moved on before the send, whose result is ignored: a failed message is not retried until the
  // next interval and does not stop the media.
  lastInfoTick_ = now;
  SendCommand(RTMP_PACKET_TYPE_INFO, RTMP_PACKET_SIZE_MEDIUM, Timestamp(lastPacketTick_), end, true);
}

// Unlike the periodic message it carries the current local time as text, while its time stamp is
// still that of the latest packet.
bool RtmpStreamLayer::SendBitrateInfo(int32_t bitrate) {
  SystemTime now{};
  localTime_(&now);
  const std::string value = std::to_string(bitrate);
  const uint8_t* end = BuildInfo(now, "bitrate", value.c_str());
  return SendCommand(RTMP_PACKET_TYPE_INFO, RTMP_PACKET_SIZE_MEDIUM, Timestamp(lastPacketTick_), end, true);
}

// The medium header leaves out the message stream id, and the receiver reuses the one last given
// on the chunk stream. SendStartPacket's large header has supplied it by then. The packet only
// borrows body, which must stay valid until it is serialised.
RTMPPacket RtmpStreamLayer::MediaMessage(bool isVideo, const uint8_t* body, uint32_t bodyLength,
                                         uint32_t timestamp) const {
  RTMPPacket packet{};
  packet.m_headerType = RTMP_PACKET_SIZE_MEDIUM;
  packet.m_packetType = isVideo ? RTMP_PACKET_TYPE_VIDEO : RTMP_PACKET_TYPE_AUDIO;
  packet.m_nChannel = kChunkStream;
  packet.m_nTimeStamp = timestamp;
  packet.m_nInfoField2 = client_.StreamId();
  packet.m_nBodySize = bodyLength;
  packet.m_body = reinterpret_cast<char*>(const_cast<uint8_t*>(body));
  return packet;
}

// The header and the audio it leads share one time stamp. If the header takes 20 bytes, the audio
// starts at destination + 20 with capacity - 20 left.
bool RtmpStreamLayer::SerializeMedia(bool isVideo, const uint8_t* body, uint32_t bodyLength,
                                     uint32_t createdTick, uint8_t* destination, int32_t capacity,
                                     int32_t* written) {
  const uint32_t timestamp = Timestamp(createdTick);
  *written = 0;
  if (!isVideo && !audioHeaderSent_) {
    // Every connection's audio starts with its sequence header, also when
    // the first audio arrived after the connection came up.
    RTMPPacket header = MediaMessage(false, aacSequenceHeader_.data(), AacHeaderLength(), timestamp);
    *written = client_.SerializePacket(header, destination, capacity);
    // Without its header the audio is not serialised either, and the flag stays false, so the next
    // audio packet tries the header again.
    if (*written == 0) {
      return false;
    }
    // Set as soon as the header is serialised, before anything is written, so the caller must
    // write the counted bytes even when the media after it did not fit.
    audioHeaderSent_ = true;
  }
  RTMPPacket packet = MediaMessage(isVideo, body, bodyLength, timestamp);
  const int32_t media = client_.SerializePacket(packet, destination + *written, capacity - *written);
  *written += media;
  return media > 0;
}

bool RtmpStreamLayer::SendPacket(bool isVideo, int32_t /*frameType*/, uint8_t* body, uint32_t bodyLength,
                                 uint32_t createdTick, const SystemTime& captureTime) {
  // Runs before the two assignments below, so the message describes the packet before this one.
  // After a call from SendData the interval has just been checked, and this normally returns at
  // once.
  if (isVideo) {
    SendPeriodicInfo();
  }
  lastPacketTick_ = createdTick;
  captureTime_ = captureTime;
  // A single packet may be larger than a batch's limit.
  const int32_t bound = RtmpSerializedSizeBound(client_.Record(), bodyLength) +
                        RtmpSerializedSizeBound(client_.Record(), AacHeaderLength());
  if (packetBuffer_.size() < static_cast<size_t>(bound)) {
    packetBuffer_.resize(bound);
  }
  int32_t written = 0;
  const bool complete =
      SerializeMedia(isVideo, body, bodyLength, createdTick, packetBuffer_.data(), bound, &written);
  // Whatever was serialised goes out: the library's record already names it.
  const bool sent = written > 0 && client_.Write(packetBuffer_.data(), written);
  // True only when the media was serialised and the write succeeded; a header that went out alone
  // still counts as a failure.
  return complete && sent;
}

// The periodic message is considered even for an empty batch, which then returns false.
bool RtmpStreamLayer::SendData(MediaPacketBatch& batch) {
  SendPeriodicInfo();
  if (batch.empty()) {
    return false;
  }
  // A lone packet goes through packetBuffer_, which grows to fit, because it may exceed the fixed
  // batch buffer.
  if (batch.size() == 1) {
    const MediaPacket& packet = *batch.front();
    if (!SendPacket(packet.isVideo, packet.frameType, packet.body, packet.bodyLength, packet.createdTick,
                    packet.captureTime)) {
      DebugLog("Send Data Error!");
      return false;
    }
    return true;
  }
  int32_t used = 0;
  // The packets are serialised back to back and go out in one Write. The last tick and capture
  // time follow each packet, so they end at the last one serialised.
  for (const std::unique_ptr<MediaPacket>& packet : batch) {
    lastPacketTick_ = packet->createdTick;
    captureTime_ = packet->captureTime;
    const int32_t room = kBatchBufferBytes - used;
    int32_t written = 0;
    // Each packet may use what is left of the buffer, but at most kMaxSerializedPacketBytes.
    const bool complete = SerializeMedia(
        packet->isVideo, packet->body, packet->bodyLength, packet->createdTick, batchBuffer_.get() + used,
        room < kMaxSerializedPacketBytes ? room : kMaxSerializedPacketBytes, &written);
    // Added before complete is looked at, since an audio header may have been written although its
    // packet did not fit.
    used += written;
    if (!complete) {
      break;
    }
  }
  if (used == 0) {
    DebugLog("SendData() is <=0!");
    return false;
  }
  if (!client_.Write(batchBuffer_.get(), used)) {
    DebugLog("Write() is <=0!");
    return false;
  }
  return true;
}

// Locked because Connect reads the format from another thread. A running connection keeps its own
// copy, so the change shows only after the next Connect.
void RtmpStreamLayer::SetStreamFormat(const StreamFormat& format) {
  LockGuard guard(settingsLock_);
  TransmitLayer::SetStreamFormat(format);
}

// Does nothing while disconnected, when there is no time base to stamp against and Connect will
// see to the header anyway.
void RtmpStreamLayer::ResendAudioHeader(bool resend) {
  if (!connected_ || !resend) {
    return;
  }
  // Stamped like the latest packet, so the stream's time never steps back.
  RTMPPacket header =
      MediaMessage(false, aacSequenceHeader_.data(), AacHeaderLength(), Timestamp(lastPacketTick_));
  uint8_t chunks[64];
  const int32_t written = client_.SerializePacket(header, chunks, sizeof chunks);
  // Once the header is out, the flag keeps SerializeMedia from sending it again before the first
  // audio. On failure the flag keeps its value.
  if (written > 0 && client_.Write(chunks, written)) {
    audioHeaderSent_ = true;
  }
}
