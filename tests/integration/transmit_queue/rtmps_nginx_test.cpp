// SPDX-License-Identifier: GPL-2.0-or-later
// rtmps:// through a TLS front (nginx's stream module) for the test
// nginx-rtmp, with a test authority made at run time: verified sessions on
// TLS 1.2 and 1.3 arrive and decode, certificates that must not be trusted
// fail the connection before any RTMP byte leaves, and a slow or dropped
// TLS link behaves as a plain one does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/throttled_relay/relay_process.h"
#include "fixtures/tls_front/tls_front_process.h"
#include "integration/transmit_queue/publishing_fixture.h"

namespace {

using namespace publishing;

// The front's session lines that passed bytes on to nginx-rtmp.
std::vector<std::string> PassedOn(const TlsFront& front) {
  std::vector<std::string> passed;
  for (const std::string& line : front.Sessions()) {
    const size_t up = line.find(" up=");
    if (up != std::string::npos && std::atol(line.c_str() + up + 4) > 0) {
      passed.push_back(line);
    }
  }
  return passed;
}

bool Recorded(const std::string& folder, const std::string& stream) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind(stream + "-", 0) == 0) {
      return true;
    }
  }
  return false;
}

class RtmpsNginxTest : public PublishingFixture {
 protected:
  void SetUp() override {
    PublishingFixture::SetUp();
    authority_ = folder_ + "/authority";
    std::filesystem::create_directory(authority_);
    ASSERT_TRUE(MakeTestAuthority(authority_));
    setenv("KAVO_EXTRA_CA_FILE", (authority_ + "/ca.pem").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KAVO_EXTRA_CA_FILE");
    PublishingFixture::TearDown();
  }

  std::string Url(const std::string& host, int port, const std::string& stream) const {
    return "rtmps://" + host + ":" + std::to_string(port) + "/live/" + stream;
  }

  std::string authority_;
};

struct VerifiedCase {
  const char* version;
  const char* host;
  const char* protocolLine;  // the module's line once the session is up
  const char* frontLine;     // the front's session line up to the byte count
};

class RtmpsVerifiedTest : public RtmpsNginxTest, public ::testing::WithParamInterface<VerifiedCase> {};

TEST_P(RtmpsVerifiedTest, PublishesOverAVerifiedSessionAndDecodes) {
  const VerifiedCase& c = GetParam();
  TlsFront front(authority_, "good", c.version, rtmpPort_);
  ASSERT_GT(front.Port(), 0);
  const std::string stream = StreamName("tls");
  auto factory = StartPublishingTo(Url(c.host, front.Port(), stream));
  ASSERT_TRUE(factory->Connected());
  const Offered offered = Feed(*factory, std::chrono::seconds(3));
  EXPECT_TRUE(
      WaitFor([&] { return factory->QueuedVideo() + factory->QueuedAudio() == 0; }, std::chrono::seconds(5)));
  StopPublishing(*factory);

  EXPECT_EQ(notify_.Count(5, 0, 0), 1);
  EXPECT_TRUE(Logged(c.protocolLine));
  EXPECT_TRUE(
      Logged("rtmps://" + std::string(c.host) + ":" + std::to_string(front.Port()) + "/live/<redacted>"));
  EXPECT_FALSE(Logged(stream));
  const std::string file = RecordedFile(stream);
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(CountPackets(file, "v"), offered.video);
  EXPECT_EQ(CountPackets(file, "a"), offered.audio);
  ExpectDecodes(file);
  const std::vector<std::string> passed = PassedOn(front);
  ASSERT_EQ(passed.size(), 1u);
  EXPECT_EQ(passed[0].rfind(c.frontLine, 0), 0u) << passed[0];
}

// The server name goes out for a DNS name only; an IP literal is checked
// against the certificate's address.
INSTANTIATE_TEST_SUITE_P(Versions, RtmpsVerifiedTest,
                         ::testing::Values(VerifiedCase{"1.3", "localhost", "TLS1.3 session with localhost",
                                                        "TLSv1.3 sni=[localhost] up="},
                                           VerifiedCase{"1.2", "localhost", "TLS1.2 session with localhost",
                                                        "TLSv1.2 sni=[localhost] up="},
                                           VerifiedCase{"1.3", "127.0.0.1", "TLS1.3 session with 127.0.0.1",
                                                        "TLSv1.3 sni=[-] up="}));

struct RefusedCase {
  const char* certificate;
  const char* version;
  const char* reason;  // part of GnuTLS's text
};

class RtmpsRefusedTest : public RtmpsNginxTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RtmpsRefusedTest, CertificateNotTrustedFailsTheConnectionBeforeAnyRtmp) {
  const RefusedCase& c = GetParam();
  TlsFront front(authority_, c.certificate, c.version, rtmpPort_);
  ASSERT_GT(front.Port(), 0);
  const std::string stream = StreamName("refused");
  auto factory = StartFactory(Url("localhost", front.Port(), stream));
  // Within the connection time-out (15 s), and in fact at once.
  EXPECT_TRUE(WaitFor([&] { return notify_.Count(5, 1, 10) >= 1; }, std::chrono::seconds(15)));
  StopPublishing(*factory);

  EXPECT_EQ(notify_.Count(5, 0, 0), 0);
  EXPECT_TRUE(Logged("certificate for localhost not trusted: "));
  EXPECT_TRUE(Logged(c.reason));
  EXPECT_TRUE(Logged("RTMP Connect IS ERROR!"));
  EXPECT_TRUE(PassedOn(front).empty());
  EXPECT_FALSE(Recorded(recordDir_, stream));
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, RtmpsRefusedTest,
    ::testing::Values(RefusedCase{"untrusted", "1.3", "The certificate issuer is unknown."},
                      RefusedCase{"other-name", "1.2", "The name in the certificate does not match"},
                      RefusedCase{"expired", "1.3", "The certificate chain uses expired certificate."}));

TEST_F(RtmpsNginxTest, SlowTlsLinkDropsVideoByWholeGroupsAndKeepsAudio) {
  // The relay carries the encrypted bytes, as slowly as in the plain
  // slow-uplink test.
  TlsFront front(authority_, "good", "1.3", rtmpPort_);
  ASSERT_GT(front.Port(), 0);
  const std::string stream = StreamName("tlsslow");
  ExpectSlowLinkCutsVideoByGroups(front.Port(), stream,
                                  [&](int relayPort) { return Url("localhost", relayPort, stream); });
}

TEST_F(RtmpsNginxTest, StalledTlsLinkFailsTheSendAfterTheTimeOutAndReconnects) {
  // The pump's buffers are small: the stall reaches the layer's writes,
  // which give up after 15 s as on a plain socket.
  TlsFront front(authority_, "good", "1.3", rtmpPort_);
  ASSERT_GT(front.Port(), 0);
  auto relay = std::make_unique<RelayProcess>(std::vector<std::string>{
      "--target-port", std::to_string(front.Port()), "--stall-after", "40000", "--buffer", "8192"});
  ASSERT_GT(relay->Port(), 0);
  auto factory = StartPublishingTo(Url("localhost", relay->Port(), StreamName("tlsstall")));
  ASSERT_TRUE(factory->Connected());
  const auto start = Clock::now();
  Feed(*factory, std::chrono::seconds(20));
  EXPECT_TRUE(WaitFor([&] { return notify_.Count(7, 1, 15) >= 1; }, std::chrono::seconds(25)));
  EXPECT_GE(Clock::now() - start, std::chrono::seconds(15));
  EXPECT_TRUE(WaitFor([&] { return notify_.Count(5, 0, 0) >= 2; }, std::chrono::seconds(10)));
  EXPECT_TRUE(Logged("RTMP send error 11"));
  StopPublishing(*factory);
}

TEST_F(RtmpsNginxTest, TlsServerDroppingMidStreamIsReconnected) {
  auto first = std::make_unique<TlsFront>(authority_, "good", "1.3", rtmpPort_);
  const int port = first->Port();
  ASSERT_GT(port, 0);
  const std::string stream = StreamName("tlsdrop");
  auto factory = StartPublishingTo(Url("localhost", port, stream));
  ASSERT_TRUE(factory->Connected());
  // A second server on the same port takes the connection that follows.
  TlsFront second(authority_, "good", "1.3", rtmpPort_, port);
  ASSERT_EQ(second.Port(), port);
  Feed(*factory, std::chrono::seconds(2));
  first.reset();
  Feed(*factory, std::chrono::seconds(3));
  EXPECT_TRUE(WaitFor([&] { return notify_.Count(7, 1, 15) >= 1; }, std::chrono::seconds(5)));
  EXPECT_TRUE(WaitFor([&] { return notify_.Count(5, 0, 0) >= 2; }, std::chrono::seconds(10)));
  EXPECT_TRUE(factory->Connected());
  StopPublishing(*factory);
  EXPECT_EQ(notify_.Count(5, 1, 10), 0);
  EXPECT_EQ(PassedOn(second).size(), 1u);
}

}  // namespace
