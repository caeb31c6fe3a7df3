// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/portal/restore_token_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

namespace {

// Exercises RestoreTokenStore on a real file system. Each test gets its own temporary folder, with
// XDG_STATE_HOME pointing into it before the store is created, and the folder is deleted
// afterwards. The tests cover saving, replacing and removing a token, and file contents that have
// to load as no token.
class RestoreTokenStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kavo-token-XXXXXX").string();
    // mkdtemp writes the final name over the X characters, so it needs the string's own buffer.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    setenv("XDG_STATE_HOME", (dir_ + "/state").c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(RestoreTokenStoreTest, KeptForTheUserOnlyAndReplaced) {
  RestoreTokenStore store;
  EXPECT_EQ(store.path(), dir_ + "/state/kavovideo/screencast-restore-token");
  EXPECT_EQ(store.Load(), "");
  store.Save("4f1c-token");
  // A second store shows that the token comes from the file and not from the memory of the first.
  EXPECT_EQ(RestoreTokenStore().Load(), "4f1c-token");
  struct stat info {};
  ASSERT_EQ(stat(store.path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  store.Save("next");
  EXPECT_EQ(store.Load(), "next");
  // Saving an empty token removes the file.
  store.Save("");
  EXPECT_FALSE(std::filesystem::exists(store.path()));
}

TEST_F(RestoreTokenStoreTest, WhatIsNotATokenIsNeitherStoredNorSent) {
  RestoreTokenStore store;
  store.Save("two words");
  EXPECT_FALSE(std::filesystem::exists(store.path()));
  store.Save("good");
  // Writing the file directly goes round the checks in Save, so here Load has to do the refusing.
  // The temporary stream closes at the end of the statement, before Load runs.
  std::ofstream(store.path()) << "line one\nline two";
  EXPECT_EQ(store.Load(), "");
  std::ofstream(store.path()) << std::string(300, 'a');
  EXPECT_EQ(store.Load(), "");
}

TEST_F(RestoreTokenStoreTest, TokensUpToTheLongestAreLoadedBack) {
  RestoreTokenStore store;
  for (const size_t length : {1, 255, 256}) {
    const std::string token(length, 'k');
    store.Save(token);
    EXPECT_EQ(store.Load(), token) << length << " characters";
  }
}

TEST_F(RestoreTokenStoreTest, WhatIsNotARegularFileLoadsAsNoToken) {
  RestoreTokenStore store;
  store.Save("good");
  ASSERT_TRUE(std::filesystem::remove(store.path()));
  ASSERT_EQ(mkfifo(store.path().c_str(), 0600), 0);
  // Opening a FIFO without a writer waits for one for ever: end the run
  // rather than hang it.
  auto loaded = std::async(std::launch::async, [&store] { return store.Load(); });
  if (loaded.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "Load blocks on a FIFO";
    // _Exit does not flush stdio, so the failure message is written out first. A plain return
    // would hang, because the future from std::async waits for its thread when destroyed.
    std::fflush(stdout);
    std::_Exit(1);
  }
  EXPECT_EQ(loaded.get(), "");
}

TEST_F(RestoreTokenStoreTest, NoStateFolderWithoutHome) {
  unsetenv("XDG_STATE_HOME");
  // Copied before unsetenv, since the pointer from getenv may not stay valid; HOME is put back for
  // later tests in the same process.
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  unsetenv("HOME");
  RestoreTokenStore store;
  EXPECT_EQ(store.path(), "");
  store.Save("ignored");
  EXPECT_EQ(store.Load(), "");
  if (!home.empty()) {
    setenv("HOME", home.c_str(), 1);
  }
}

}  // namespace
