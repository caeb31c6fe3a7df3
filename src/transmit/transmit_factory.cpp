// SPDX-License-Identifier: GPL-2.0-or-later
#include "transmit/transmit_factory.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

#include "kavo/events.h"
#include "runtime/debug_log.h"
#include "runtime/sync_time.h"
#include "transmit/media_packet_builder.h"

namespace {

constexpr uint32_t kQueueReportIntervalMs = 3000;
constexpr uint32_t kStoppedSleepMs = 30;
constexpr uint32_t kConnectFailedSleepMs = 60;
constexpr int32_t kSendFailedCode = 15;

void DecrementNotBelowZero(std::atomic<int32_t>& counter) {
  if (counter.fetch_sub(1) <= 0) {
    counter = 0;
  }
}

}  // namespace

TransmitFactory::TransmitFactory(LayerCreator createLayer, TickSource now)
    : createLayer_(std::move(createLayer)), now_(std::move(now)) {
  sendRate_.Restart(now_());
  LockGuard guard(layerLock_);
  CreateLayer();
}

TransmitFactory::~TransmitFactory() {
  RequestStop();
  WaitAndClose();
  LockGuard guard(layerLock_);
  // The layer does not close itself on destruction.
  if (connected_ && layer_) {
    layer_->Close();
  }
}

bool TransmitFactory::CreateLayer() {
  try {
    layer_ = createLayer_();
  } catch (const std::exception& error) {
    DebugLog("%s", error.what());
    layer_.reset();
  }
  if (layer_) {
    layer_->SetOwner(this);
    layer_->SetStatistics(&statistics_);
  }
  unlockedLayer_ = layer_.get();
  return layer_ != nullptr;
}

void TransmitFactory::OnNotify(int32_t type, int32_t a, intptr_t b, intptr_t c) {
  CStreamNotify* target = notifyTarget_.load();
  if (target != nullptr) {
    target->OnNotify(type, a, b, c);
  }
}

void TransmitFactory::OnStreamData(int32_t, const void*, void*, int32_t, uint8_t*) {}

void TransmitFactory::SetServer(const RtmpServerSettings& server) {
  LockGuard guard(layerLock_);
  server_ = server;
  if (layer_) {
    layer_->SetServer(server_);
  }
}

void TransmitFactory::SetProxy(const NetworkProxySettings& proxy) {
  LockGuard guard(layerLock_);
  proxy_ = proxy;
  if (layer_) {
    layer_->SetProxy(proxy_);
  }
}

// Without layerLock_, which a send into a stalled server holds for its
// whole time-out: the video thread hands a new header over at a quality
// change. The layer guards its copy itself.
void TransmitFactory::SetSequenceHeader(const uint8_t* record) {
  if (TransmitLayer* layer = unlockedLayer_.load()) {
    layer->SetSequenceHeader(record);
  }
}

bool TransmitFactory::Init() {
  LockGuard guard(layerLock_);
  // The RTMP handshake draws its random bytes from the C library.
  std::srand(now_());
  if (!layer_ && !CreateLayer()) {
    return false;
  }
  layer_->SetTimeout1(3000);
  layer_->SetTimeout2(2000);
  layer_->SetTimeout3(1000);
  layer_->SetServer(server_);
  layer_->SetProxy(proxy_);
  layer_->SetStreamFormat(streamFormat_);
  SetPriority(kPriorityHighest);
  return Start();
}

void TransmitFactory::SetStreamFormat(const StreamFormat& format) {
  {
    LockGuard guard(layerLock_);
    streamFormat_ = format;
    if (layer_) {
      layer_->SetStreamFormat(format);
    }
  }
  LockGuard guard(queueLock_);
  lossPolicy_.SetFrameRate(format.IsDefaultVideo() ? kFrameRate : format.frameRate);
  lossPolicy_.SetSampleRate(format.audio.sampleRate);
}

bool TransmitFactory::BeginPublish() {
  {
    LockGuard guard(layerLock_);
    if (!layer_) {
      return false;
    }
    layer_->AllowConnect();
  }
  {
    LockGuard guard(queueLock_);
    lossPolicy_.Reset();
  }
  groupRuleResetPending_ = true;
  LockGuard guard(publishLock_);
  state_.exchange(kStatePublishing);
  ++publishGeneration_;
  return true;
}

int32_t TransmitFactory::SendVideo(const FrameRecord& frame, int32_t inputFrameRate) {
  if (state_.load() != kStatePublishing) {
    return -1;
  }
  if (!connected_) {
    // The frames after this one reach the next connection without their
    // reference.
    LockGuard guard(queueLock_);
    lossPolicy_.RefuseUntilKeyFrame();
    return -1;
  }
  ReportQueue();
  if (groupRuleResetPending_.exchange(false)) {
    groupRule_.Reset();
  }
  if (!groupRule_.Pass(frame.frameType != 0, queuedAudio_.load(), inputFrameRate)) {
    return 1;
  }
  std::unique_ptr<MediaPacket> packet;
  try {
    SystemTime captureTime{};
    GetSyncTime(&captureTime);
    packet = BuildVideoPacket(packets_, frame, now_() - static_cast<uint32_t>(frame.ageMs), captureTime);
  } catch (const std::exception& error) {
    DebugLog("%s", error.what());
    return -1;
  }
  if (!packet) {
    return -1;
  }
  int32_t lengthBefore = 0;
  if (Enqueue(std::move(packet), &lengthBefore)) {
    return 1;
  }
  return lengthBefore >= kLongQueue ? 0 : -1;
}

bool TransmitFactory::SendAudio(const EncodedAudio& audio) {
  if (state_.load() != kStatePublishing || !connected_) {
    return false;
  }
  std::unique_ptr<MediaPacket> packet;
  try {
    SystemTime captureTime{};
    GetSyncTime(&captureTime);
    packet = BuildAudioPacket(packets_, audio, now_() - static_cast<uint32_t>(audio.ageMs), captureTime);
  } catch (const std::exception& error) {
    DebugLog("%s", error.what());
    return false;
  }
  if (!packet) {
    return false;
  }
  int32_t lengthBefore = 0;
  return Enqueue(std::move(packet), &lengthBefore);
}

void TransmitFactory::ReportQueue() {
  const uint32_t now = now_();
  if (!queueReportStarted_) {
    queueReportStarted_ = true;
    lastQueueReport_ = now;
    return;
  }
  if (now - lastQueueReport_ < kQueueReportIntervalMs) {
    return;
  }
  const int32_t video = queuedVideo_.load();
  const int32_t audio = queuedAudio_.load();
  const int32_t length = video + audio + 1;
  networkIcon_.Update(length, now);
  DebugPrint("Queue Size :%d, video=%d, audio=%d\n", length, video, audio);
  lastQueueReport_ = now;
}

bool TransmitFactory::Enqueue(std::unique_ptr<MediaPacket> packet, int32_t* lengthBefore) {
  LockGuard guard(queueLock_);
  *lengthBefore = static_cast<int32_t>(queue_.size());
  const int32_t audio = queuedAudio_.load();
  const uint32_t now = now_();
  // Media from just before the connection, handed over after it, starts the
  // stream's time. Only the packet's short age is compared with the time
  // since the connect, never the ticks of a connection that may have been up
  // for weeks.
  const auto age = static_cast<int32_t>(now - packet->createdTick);
  if (age > 0 && static_cast<uint32_t>(age) > now - connectTick_) {
    packet->createdTick = connectTick_;
  }
  if (!packet->isVideo) {
    queue_.push_back(std::move(packet));
    queuedAudio_.fetch_add(1);
    if (!audioHeld_) {
      audioHeld_ = true;
      audioHeldSince_ = now;
    }
    if (now - audioHeldSince_ >= kAudioHoldMs) {
      WakeSender();
    }
    return true;
  }
  // With no audio queued, the front packet is the oldest video.
  const uint32_t videoAgeMs = audio == 0 && !queue_.empty() ? now - queue_.front()->createdTick : 0;
  switch (lossPolicy_.Judge(packet->frameType != 0, audio, now, videoAgeMs)) {
    case VideoVerdict::kPurge:
      // Without sound, the queued video is the backlog.
      DebugLog("Queue is %d, Loss Video!!!", audio > 0 ? audio : queuedVideo_.load());
      statistics_.videoRefused.fetch_add(1, std::memory_order_relaxed);
      statistics_.videoPurged.fetch_add(1, std::memory_order_relaxed);
      PurgeVideo();
      return true;
    case VideoVerdict::kRefuseCounted:
      statistics_.videoRefused.fetch_add(1, std::memory_order_relaxed);
      packets_.Give(std::move(packet));
      return false;
    case VideoVerdict::kRefuse:
      packets_.Give(std::move(packet));
      return false;
    case VideoVerdict::kQueue:
      break;
  }
  queue_.push_back(std::move(packet));
  queuedVideo_.fetch_add(1);
  WakeSender();
  return true;
}

void TransmitFactory::WakeSender() {
  audioHeld_ = false;
  packetQueued_.Set();
}

void TransmitFactory::PurgeVideo() {
  int32_t purged = 0;
  for (auto it = queue_.begin(); it != queue_.end();) {
    if (!(*it)->isVideo) {
      ++it;
      continue;
    }
    it = queue_.erase(it);
    statistics_.videoPurged.fetch_add(1, std::memory_order_relaxed);
    DecrementNotBelowZero(queuedVideo_);
    ++purged;
  }
  DebugLog("Loss P Frame() == %d", purged);
}

void TransmitFactory::Forget(const MediaPacket& packet) {
  DecrementNotBelowZero(packet.isVideo ? queuedVideo_ : queuedAudio_);
}

void TransmitFactory::ReleaseStalePackets() {
  const auto released = static_cast<int32_t>(queue_.size());
  bool videoReleased = false;
  for (const auto& packet : queue_) {
    videoReleased = videoReleased || packet->isVideo;
    Forget(*packet);
  }
  queue_.clear();
  if (videoReleased) {
    lossPolicy_.RefuseUntilKeyFrame();
  }
  if (released > 0) {
    DebugLog("Released %d packets queued before the connection", released);
  }
}

bool TransmitFactory::TakeBatch(MediaPacketBatch* batch) {
  LockGuard guard(queueLock_);
  uint32_t total = 0;
  while (!queue_.empty()) {
    MediaPacket& front = *queue_.front();
    total += front.bodyLength;
    if (total > kBatchBodyBytes && !batch->empty()) {
      break;
    }
    Forget(front);
    batch->push_back(std::move(queue_.front()));
    queue_.pop_front();
    if (total >= kBatchBodyBytes) {
      break;
    }
  }
  if (queue_.empty()) {
    audioHeld_ = false;
  }
  return !batch->empty();
}

TransmitFactory::SendResult TransmitFactory::SendBatch(uint32_t* sentBytes) {
  MediaPacketBatch& batch = sending_;
  if (!TakeBatch(&batch)) {
    return SendResult::kNothing;
  }
  bool sent = false;
  uint32_t bodyBytes = 0;
  {
    LockGuard guard(layerLock_);
    if (layer_) {
      for (const auto& packet : batch) {
        (packet->isVideo ? statistics_.videoSent : statistics_.audioSent)
            .fetch_add(1, std::memory_order_relaxed);
        bodyBytes += packet->bodyLength;
      }
      sent = layer_->SendData(batch);
    }
  }
  const bool videoLost =
      !sent && std::any_of(batch.begin(), batch.end(), [](const auto& packet) { return packet->isVideo; });
  RecycleBatch(&batch);
  if (!sent) {
    if (videoLost) {
      // The frames after a lost one would miss their reference.
      LockGuard guard(queueLock_);
      lossPolicy_.RefuseUntilKeyFrame();
    }
    return SendResult::kFailed;
  }
  statistics_.bytesSent.fetch_add(static_cast<int32_t>(bodyBytes), std::memory_order_relaxed);
  *sentBytes = bodyBytes;
  return SendResult::kSent;
}

void TransmitFactory::RecycleBatch(MediaPacketBatch* batch) {
  for (auto& packet : *batch) {
    packets_.Give(std::move(packet));
  }
  batch->clear();
}

void TransmitFactory::EndPublish() {
  {
    LockGuard guard(publishLock_);
    state_.exchange(kStateStopped);
    ++publishGeneration_;
  }
  // The loop closes the connection at once rather than after its wait.
  packetQueued_.Set();
  if (TransmitLayer* layer = unlockedLayer_.load()) {
    layer->CancelConnect();
  }
}

// Without layerLock_: the connect's network waits would hold every setter
// (StartPublish, SwitchToDesktop) as long. Only this thread calls into the
// layer apart from the setters, which the layer guards itself.
void TransmitFactory::ConnectLayer() {
  const uint32_t generation = publishGeneration_.load();
  bool connected = false;
  int32_t code = 0;
  if (TransmitLayer* layer = unlockedLayer_.load()) {
    connected = layer->Connect();
    if (!connected) {
      code = layer->LastError();
    }
  }
  bool outdated = false;
  {
    LockGuard guard(publishLock_);
    outdated = publishGeneration_.load() != generation || state_.load() != kStatePublishing;
    if (!outdated && !connected) {
      state_.exchange(kStateStopped);
    }
  }
  if (outdated) {
    // The host stopped this publish meanwhile (maybe even before the
    // generation was noted), and may have begun another: the attempt
    // neither fails that one nor serves it with the settings it began with.
    // The next pass connects anew if publishing.
    if (connected) {
      LockGuard guard(layerLock_);
      if (layer_) {
        layer_->Close();
      }
    }
    return;
  }
  if (!connected) {
    OnNotify(EventServerConnect, 1, code, 0);
    return;
  }
  {
    // Nothing is queued while disconnected but what was left from before,
    // or a frame that raced the reconnection: from here on every packet
    // queued belongs to this connection.
    LockGuard guard(queueLock_);
    connectTick_ = now_();
    ReleaseStalePackets();
  }
  connected_ = true;
  sendRate_.Clear();
  OnNotify(EventServerConnect, 0, 0, 0);
}

uint32_t TransmitFactory::TransmitOnce() {
  if (state_.load() != kStatePublishing) {
    if (!connected_) {
      return kStoppedSleepMs;
    }
    connected_ = false;
    {
      LockGuard guard(layerLock_);
      if (layer_) {
        layer_->Close();
      }
    }
    sendRate_.Clear();
    return 0;
  }
  if (!connected_) {
    ConnectLayer();
    return connected_ ? 0 : kConnectFailedSleepMs;
  }
  uint32_t sentBytes = 0;
  switch (SendBatch(&sentBytes)) {
    case SendResult::kNothing:
      return kIdleWaitMs;
    case SendResult::kFailed:
      DebugLog("**********************>>>>>Send Media Is FAILD!");
      connected_ = false;
      sendRate_.Clear();
      {
        LockGuard guard(layerLock_);
        if (layer_) {
          layer_->Close();
        }
      }
      OnNotify(EventSendFailed, 1, kSendFailedCode, 0);
      return 0;
    case SendResult::kSent:
      if (const auto rate = sendRate_.Add(sentBytes, now_())) {
        statistics_.sendRate.store(*rate, std::memory_order_relaxed);
      }
      return 0;
  }
  return 0;
}

void TransmitFactory::Run() {
  queuedVideo_ = 0;
  queuedAudio_ = 0;
  sendRate_.Restart(now_());
  while (!StopRequested()) {
    // Reset before the queue is looked at, so that a packet queued after
    // that look still ends the wait.
    packetQueued_.Reset();
    const uint32_t waitMs = TransmitOnce();
    if (waitMs > 0) {
      packetQueued_.Wait(waitMs);
    }
  }
}

void TransmitFactory::OnExit() {
  LockGuard guard(queueLock_);
  queue_.clear();
  queuedVideo_ = 0;
  queuedAudio_ = 0;
}
