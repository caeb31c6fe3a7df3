// SPDX-License-Identifier: GPL-2.0-or-later
#include "transmit/rtmp_url.h"

#include <gtest/gtest.h>
#include <librtmp/log.h>
#include <librtmp/rtmp.h>

#include <memory>
#include <string>

namespace {

// Lets unique_ptr own an RTMP from RTMP_Alloc; closing comes first because RTMP_Free releases the
// struct that RTMP_Close works on.
struct RtmpFree {
  void operator()(RTMP* r) const {
    RTMP_Close(r);
    RTMP_Free(r);
  }
};

// An AVal carries its own length and need not end in a NUL, so the length bounds the copy.
std::string Text(const AVal& value) { return std::string(value.av_val, value.av_len); }

// Escapes are a backslash and two lowercase hex digits per byte, so the two-byte UTF-8 é becomes
// \c3\a9.
TEST(RtmpUrl, EscapesWhatTheLibraryWouldReadAsSyntax) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"plain.Host-1:2/x?y=z", "plain.Host-1:2/x?y=z"},
      {"a b", "a\\20b"},
      {"back\\slash", "back\\5cslash"},
      {"tab\tnew\nline", "tab\\09new\\0aline"},
      {"\x7f", "\\7f"},
      {"caf\xc3\xa9", "caf\\c3\\a9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeRtmpOptionValue(c.in), c.out) << c.in;
  }
}

// Only the first path segment is the application: live/inst/key123 yields inst/key123. Options
// after a space are dropped, and a URL without a stream yields an empty string.
TEST(RtmpUrl, StreamNameIsEverythingAfterTheApplication) {
  const struct {
    const char* url;
    const char* stream;
  } cases[] = {
      {"rtmp://host/live/key123", "key123"},
      {"rtmp://host:1935/live/key123 live=1", "key123"},
      {"rtmp://host/live/inst/key123", "inst/key123"},
      {"rtmp://host/live", ""},
      {"not a url", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RtmpStreamNameOf(c.url), c.stream) << c.url;
  }
}

// The library itself must read our options back as the exact connect
// strings, whatever they hold, and nothing in them may set an option.
TEST(RtmpUrl, LibraryReadsBackTheConnectStringsAndTheTimeout) {
  // Left unescaped, the space in "u timeout=1" would end the value and set the timeout, and \41
  // would be decoded to A.
  const struct {
    std::string host, user, password;
  } cases[] = {
      {"example.org", "", ""},
      {"h", "user name", "pass\\word"},
      {"h", "u timeout=1", "p conn=S:injected"},
      {"h\xc3\xa9", "\xe2\x82\xac", "x\\41y"},
  };
  RTMP_LogSetLevel(RTMP_LOGCRIT);
  for (const auto& c : cases) {
    std::string url = BuildRtmpSetupUrl("rtmp://127.0.0.1:1935/live/stream", c.host, c.user, c.password);
    std::unique_ptr<RTMP, RtmpFree> r(RTMP_Alloc());
    RTMP_Init(r.get());
    // The library parses this buffer in place and keeps pointers into it, so url must be writable
    // and outlive r.
    ASSERT_TRUE(RTMP_SetupURL(r.get(), url.data())) << url;
    EXPECT_EQ(r->Link.timeout, kRtmpTimeoutSeconds);
    // Empty strings still take a slot, while an injected conn would make a fourth.
    ASSERT_EQ(r->Link.extras.o_num, 3) << url;
    const std::string* expected[] = {&c.host, &c.user, &c.password};
    for (int i = 0; i < 3; ++i) {
      const AMFObjectProperty& property = r->Link.extras.o_props[i];
      EXPECT_EQ(property.p_type, AMF_STRING);
      EXPECT_EQ(Text(property.p_vu.p_aval), *expected[i]) << url;
    }
    // Frees the property array, so it must follow the last read through property.
    AMF_Reset(&r->Link.extras);
  }
}

}  // namespace
