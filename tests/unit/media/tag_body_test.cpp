// SPDX-License-Identifier: GPL-2.0-or-later
// The bounds of what the tag body writers read and write; the bytes of
// whole packets and tags are checked by the send queue's and the FLV
// writer's tests.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "media/flv_tag_body.h"
#include "media/sequence_header_record.h"

namespace {

TEST(AvcSequenceHeaderBody, LengthsOutsideTheDataAreaGiveNoBody) {
  const struct {
    int32_t length;
    bool body;
  } cases[] = {{0, false}, {-1, false}, {1, true}, {4096, true}, {4097, false}, {0x7fffffff, false}};
  std::vector<uint8_t> record(kSequenceHeaderRecordSize, 0x17);
  for (const auto& c : cases) {
    memcpy(record.data() + kSequenceHeaderLengthOffset, &c.length, sizeof c.length);
    int32_t length = -5;
    const uint8_t* body = AvcSequenceHeaderBody(record.data(), &length);
    EXPECT_EQ(body != nullptr, c.body) << c.length;
    if (c.body) {
      EXPECT_EQ(body, record.data() + kSequenceHeaderDataOffset);
      EXPECT_EQ(length, c.length);
    }
  }
}

TEST(VideoTagBody, KeyFrameHeaderAndUnitsAndTheCapacityItNeeds) {
  // One IDR slice of 3 bytes behind its start code.
  FrameRecord frame;
  const uint8_t unit[] = {0, 0, 0, 1, 0x65, 0xAA, 0xBB};
  frame.data = std::make_unique<uint8_t[]>(sizeof unit);
  memcpy(frame.data.get(), unit, sizeof unit);
  frame.length = frame.capacity = sizeof unit;
  frame.frameType = 1;
  frame.nals.nalCount = 1;
  frame.nals.nalStart[0] = 0;
  frame.nals.nalEnd[0] = sizeof unit;

  const std::vector<uint8_t> expected = {0x17, 0x01, 0x00, 0x00, 0x42, 0, 0, 0, 3, 0x65, 0xAA, 0xBB};
  ASSERT_EQ(VideoTagBodySize(frame, AvccUnits::kAll), static_cast<int32_t>(expected.size()));
  std::vector<uint8_t> out(expected.size(), 0xEE);
  EXPECT_EQ(WriteVideoTagBody(frame, AvccUnits::kAll, out.data(), static_cast<int32_t>(out.size())),
            static_cast<int32_t>(expected.size()));
  EXPECT_EQ(out, expected);
  for (const int32_t capacity : {0, 4, 11}) {
    EXPECT_EQ(WriteVideoTagBody(frame, AvccUnits::kAll, out.data(), capacity), -1) << capacity;
  }

  frame.frameType = 0;
  frame.nals.nalEnd[0] = sizeof unit + 1;  // past the data
  EXPECT_EQ(VideoTagBodySize(frame, AvccUnits::kAll), -1);
}

}  // namespace
