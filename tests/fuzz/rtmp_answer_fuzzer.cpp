// SPDX-License-Identifier: GPL-2.0-or-later
// What a server says after a valid handshake, replayed to a connecting
// stream layer: the answers to connect, createStream and publish.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fake_rtmp_server/fake_rtmp_server.h"
#include "transmit/rtmp_stream_layer.h"

namespace {

void SetUrl(RtmpServerSettings* settings, const std::string& url) {
  for (size_t i = 0; i < url.size() && i + 1 < std::size(settings->url); ++i) {
    settings->url[i] = url[i];
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FakeRtmpServer server({.replayAfterHandshake = std::vector<uint8_t>(data, data + size)});
  RtmpServerSettings settings{};
  SetUrl(&settings, server.Url("live/fuzz-key"));
  RtmpStreamLayer layer;
  layer.SetServer(settings);
  layer.Connect();
  layer.Close();
  return 0;
}
