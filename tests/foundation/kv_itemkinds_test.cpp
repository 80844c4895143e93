#include "foundation/kv_itemkinds.h"

#include <gtest/gtest.h>

namespace {

TEST(KvItemKinds, PauseAndContainerItems) {
  const std::pair<const char*, bool> pauses[] = {
      {"pause 10", true},         {"Pause 10", true},          {"/items/PAUSE 5", true},
      {"pause", false},           {"pause10", false},          {"/pause 5/song.mp3", false},
      {"/music/a pause 5", false}, {"", false},
  };
  for (const auto& [text, expected] : pauses) EXPECT_EQ(IsPauseItem(QString::fromUtf8(text)), expected) << text;

  EXPECT_TRUE(IsContainerItem(QStringLiteral("container=a|b")));
  EXPECT_TRUE(IsContainerItem(QStringLiteral("CONTAINER=")));
  EXPECT_FALSE(IsContainerItem(QStringLiteral("container")));
  EXPECT_FALSE(IsContainerItem(QStringLiteral("/a/container=x")));
}

}  // namespace
