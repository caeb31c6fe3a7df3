// SPDX-License-Identifier: GPL-2.0-or-later
// A transport that records what the send queue hands it and answers from a
// script. Safe to drive from the transmit thread while a test reads it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "transmit/transmit_layer.h"

struct SentPacket {
  bool isVideo;
  int32_t frameType;
  uint32_t createdTick;
  std::vector<uint8_t> body;
};

class FakeTransmitLayer : public TransmitLayer {
 public:
  // Results of the next calls; once a script runs out, calls succeed.
  void ScriptConnect(std::initializer_list<bool> results, int32_t errorCode = 0) {
    std::lock_guard<std::mutex> guard(mutex_);
    connectResults_.insert(connectResults_.end(), results);
    errorCode_ = errorCode;
  }
  void ScriptSend(std::initializer_list<bool> results) {
    std::lock_guard<std::mutex> guard(mutex_);
    sendResults_.insert(sendResults_.end(), results);
  }

  // While the gate is closed, Connect waits for it to open; then a Connect
  // that CancelConnect came before fails, as a real layer's does.
  void CloseGate() {
    std::lock_guard<std::mutex> guard(mutex_);
    gateClosed_ = true;
  }
  void OpenGate() {
    std::lock_guard<std::mutex> guard(mutex_);
    gateClosed_ = false;
    changed_.notify_all();
  }
  // While held, SendData waits, as a send into a stalled server does.
  void HoldSends() {
    std::lock_guard<std::mutex> guard(mutex_);
    sendsHeld_ = true;
  }
  void ReleaseSends() {
    std::lock_guard<std::mutex> guard(mutex_);
    sendsHeld_ = false;
    changed_.notify_all();
  }
  // Until count SendData calls have begun; false after 10 s.
  bool WaitForSends(int count) { return WaitFor(sends_, count); }
  // Until count Connect calls have begun (ended); false after 10 s.
  bool WaitForConnects(int count) { return WaitFor(connects_, count); }
  bool WaitForEndedConnects(int count) { return WaitFor(endedConnects_, count); }

  std::vector<std::vector<SentPacket>> Batches() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return batches_;
  }
  std::vector<SentPacket> Packets() const {
    std::vector<SentPacket> all;
    for (const auto& batch : Batches()) {
      all.insert(all.end(), batch.begin(), batch.end());
    }
    return all;
  }
  int Connects() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return connects_;
  }
  int Closes() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return closes_;
  }
  const RtmpServerSettings& Server() const { return server_; }
  const uint8_t* SequenceHeader() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return sequenceHeader_;
  }

  void SetServer(const RtmpServerSettings& server) override { server_ = server; }
  void SetProxy(const NetworkProxySettings&) override {}
  int32_t LastError() override {
    std::lock_guard<std::mutex> guard(mutex_);
    return lastError_;
  }
  bool Connect() override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++connects_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !gateClosed_; });
    const bool ok = Next(connectResults_) && !cancelled_;
    if (!ok) {
      lastError_ = errorCode_;
    }
    ++endedConnects_;
    changed_.notify_all();
    return ok;
  }
  void CancelConnect() override {
    std::lock_guard<std::mutex> guard(mutex_);
    cancelled_ = true;
  }
  void AllowConnect() override {
    std::lock_guard<std::mutex> guard(mutex_);
    cancelled_ = false;
  }
  void Close() override {
    std::lock_guard<std::mutex> guard(mutex_);
    ++closes_;
  }
  bool SendData(MediaPacketBatch& batch) override {
    std::unique_lock<std::mutex> guard(mutex_);
    ++sends_;
    changed_.notify_all();
    changed_.wait(guard, [this] { return !sendsHeld_; });
    std::vector<SentPacket> copy;
    for (const auto& packet : batch) {
      copy.push_back({packet->isVideo, packet->frameType, packet->createdTick,
                      std::vector<uint8_t>(packet->body, packet->body + packet->bodyLength)});
    }
    batches_.push_back(std::move(copy));
    return Next(sendResults_);
  }
  bool SendPacket(bool, int32_t, uint8_t*, uint32_t, uint32_t, const SystemTime&) override { return true; }
  bool SendAVPacket() override { return true; }
  bool SendBitrateInfo(int32_t) override { return true; }
  void SetSequenceHeader(const uint8_t* record) override {
    std::lock_guard<std::mutex> guard(mutex_);
    sequenceHeader_ = record;
  }
  void SetExtra(const uint8_t*) override {}
  void ResendAudioHeader(bool) override {}

 private:
  static bool Next(std::deque<bool>& script) {
    if (script.empty()) {
      return true;
    }
    const bool result = script.front();
    script.pop_front();
    return result;
  }

  bool WaitFor(const int& counter, int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return counter >= count; });
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool gateClosed_ = false;
  bool sendsHeld_ = false;
  int sends_ = 0;
  bool cancelled_ = false;
  int endedConnects_ = 0;
  std::deque<bool> connectResults_;
  std::deque<bool> sendResults_;
  int32_t errorCode_ = 0;
  int32_t lastError_ = 0;
  int connects_ = 0;
  int closes_ = 0;
  std::vector<std::vector<SentPacket>> batches_;
  RtmpServerSettings server_{};
  const uint8_t* sequenceHeader_ = nullptr;
};
