// SPDX-License-Identifier: GPL-2.0-or-later
#include "capture/audio_device_list.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "audio_test_support.h"
#include "capture/audio_interface.h"
#include "fake_audio_engine.h"

namespace {

// Checks how QueryAudioDeviceList fills a caller's array, using a fake engine library whose
// microphone count and names are set through a control struct. The fixture loads that library
// through the one shared IAudioInterface instance and unloads it after the test, so these tests
// cannot run at the same time within a process. Arrays are filled with a guard byte before the
// call, which lets a test tell written bytes from untouched ones, both past the filled records and
// inside a field the query leaves alone. The last test points the loader at an empty folder and
// expects -1.
constexpr uint8_t kGuardByte = 0xa5;
constexpr int kGuardRecords = 2;

class AudioDeviceListWithFakeEngine : public testing::Test {
 protected:
  void SetUp() override {
    IAudioInterface& loader = IAudioInterface::Instance();
    // Unloading first makes Load below start from the fake's folder, not from a library an earlier
    // test left behind.
    loader.Unload();
    loader.SetLibraryDirectory(FakeEngineDirectory());
    ASSERT_NE(loader.Load(), nullptr);
    // RTLD_NOLOAD yields a handle only if the file is already loaded, so the control struct found
    // through it belongs to the same copy the loader uses.
    void* library = dlopen((FakeEngineDirectory() + "/libAudioEngine.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    control_ =
        reinterpret_cast<GetFakeAudioEngineControlFunction>(dlsym(library, "GetFakeAudioEngineControl"))();
    // This gives back only the reference taken by dlopen above; the loader's own reference keeps
    // the library in place.
    dlclose(library);
    *control_ = FakeAudioEngineControl{};
  }
  void TearDown() override { IAudioInterface::Instance().Unload(); }

  // capacity records followed by guard records, all filled with the guard byte.
  static std::vector<AudioDeviceRecord> GuardedRecords(int capacity) {
    std::vector<AudioDeviceRecord> records(static_cast<size_t>(capacity + kGuardRecords));
    memset(records.data(), kGuardByte, records.size() * sizeof(AudioDeviceRecord));
    return records;
  }
  // Compares the whole object, padding included, so one changed byte counts as a write.
  static bool Untouched(const AudioDeviceRecord& record) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    for (size_t i = 0; i < sizeof(record); ++i) {
      if (bytes[i] != kGuardByte) {
        return false;
      }
    }
    return true;
  }

  FakeAudioEngineControl* control_ = nullptr;
};

struct CapacityCase {
  const char* name;
  int microphones;
  int capacity;
  int filled;
};

class AudioDeviceListCapacity : public AudioDeviceListWithFakeEngine,
                                public testing::WithParamInterface<CapacityCase> {};

TEST_P(AudioDeviceListCapacity, FillsAtMostCapacityRecordsInTheEnginesOrder) {
  const CapacityCase& c = GetParam();
  control_->microphoneCount = c.microphones;
  std::vector<AudioDeviceRecord> records = GuardedRecords(c.capacity);

  ASSERT_EQ(QueryAudioDeviceList(records.data(), c.capacity), c.filled);

  for (int n = 0; n < c.filled; ++n) {
    const AudioDeviceRecord& record = records[static_cast<size_t>(n)];
    // A single digit is appended, which is enough for up to nine microphones; n = 0 gives
    // "Microphone 1".
    const std::u16string expectedName = u"Microphone " + std::u16string(1, static_cast<char16_t>(u'1' + n));
    EXPECT_EQ(std::u16string(record.name), expectedName);
    for (uint8_t byte : record.deviceId) {
      ASSERT_EQ(byte, n + 1);
    }
    // Four guard bytes read as one int32_t, built with memset so the comparison holds for either
    // byte order.
    int32_t guardWord;
    memset(&guardWord, kGuardByte, sizeof(guardWord));
    EXPECT_EQ(record.reserved, guardWord) << "reserved belongs to the host";
  }
  // Starts at filled, not at capacity, so unused room is checked too: FewerThanCapacity has 2 + 2
  // records and fills one, leaving records 1 to 3 to be checked.
  for (size_t n = static_cast<size_t>(c.filled); n < records.size(); ++n) {
    EXPECT_TRUE(Untouched(records[n])) << "record " << n << " written";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, AudioDeviceListCapacity,
                         testing::Values(CapacityCase{"OneOfFive", 5, 1, 1},
                                         CapacityCase{"TwoOfFive", 5, 2, 2},
                                         CapacityCase{"FewerThanCapacity", 1, 2, 1},
                                         CapacityCase{"ExactlyCapacity", 3, 3, 3},
                                         CapacityCase{"NoMicrophones", 0, 2, 0}),
                         [](const testing::TestParamInfo<CapacityCase>& info) { return info.param.name; });

TEST_F(AudioDeviceListWithFakeEngine, RefusesANullArrayOrACapacityBelowOne) {
  control_->microphoneCount = 3;
  // Capacity 0 still allocates the two guard records, so data() is not null and the later refusals
  // come from the capacity alone.
  std::vector<AudioDeviceRecord> records = GuardedRecords(0);
  EXPECT_EQ(QueryAudioDeviceList(nullptr, 2), -1);
  EXPECT_EQ(QueryAudioDeviceList(records.data(), 0), -1);
  EXPECT_EQ(QueryAudioDeviceList(records.data(), -1), -1);
  for (const AudioDeviceRecord& record : records) {
    EXPECT_TRUE(Untouched(record));
  }
}

TEST_F(AudioDeviceListWithFakeEngine, CutsALongNameAndTerminatesIt) {
  control_->microphoneCount = 1;
  // 2000 units are cut to 1023, which with the terminator makes 1024.
  control_->microphoneName = std::u16string(2000, u'x');
  std::vector<AudioDeviceRecord> records = GuardedRecords(1);
  ASSERT_EQ(QueryAudioDeviceList(records.data(), 1), 1);
  EXPECT_EQ(std::u16string(records[0].name), std::u16string(1023, u'x'));
  EXPECT_TRUE(Untouched(records[1]));
}

TEST(AudioDeviceListWithoutEngine, FailsWhenTheLibraryIsMissing) {
  // The process id keeps test programs running side by side out of each other's folder.
  const std::filesystem::path empty =
      std::filesystem::temp_directory_path() / ("kavo-no-engine-list-" + std::to_string(getpid()));
  std::filesystem::create_directories(empty);
  IAudioInterface::Instance().Unload();
  IAudioInterface::Instance().SetLibraryDirectory(empty.string());
  AudioDeviceRecord record{};
  EXPECT_EQ(QueryAudioDeviceList(&record, 1), -1);
  std::filesystem::remove_all(empty);
}

}  // namespace
