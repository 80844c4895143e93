#include "platform/widgets/qt_progress.h"

#include <gtest/gtest.h>

#include <QWidget>

namespace {

// What a progress box does while questions are open: one that was up goes
// away and comes back, one due to appear waits, one the work ends stays
// gone, and nested questions release the boxes only with the last one.
TEST(ProgressBox, StepsAsideWhileAQuestionIsOpen) {
  QWidget owner;
  owner.show();
  TProgressBox up(&owner), due(&owner), ended(&owner);
  for (TProgressBox* box : {&up, &due, &ended}) box->setMinimumDuration(0);
  up.show();
  ended.show();
  ASSERT_TRUE(up.isVisible());
  {
    const TQuestionHold question;
    EXPECT_FALSE(up.isVisible());
    EXPECT_TRUE(up.Held());
    due.show();  // its delay ran out
    EXPECT_FALSE(due.isVisible());
    EXPECT_TRUE(due.Held());
    ended.reset();  // the work ended meanwhile
    {
      const TQuestionHold inner;
    }
    EXPECT_FALSE(up.isVisible()) << "the outer question is still open";
    EXPECT_FALSE(due.isVisible());
  }
  EXPECT_TRUE(up.isVisible());
  EXPECT_TRUE(due.isVisible());
  EXPECT_FALSE(ended.isVisible());
  EXPECT_FALSE(up.Held() || due.Held() || ended.Held());
}

TEST(ProgressBox, AQuestionBelongsToTheWindowUnderTheProgressBox) {
  QWidget owner;
  TProgressBox box(&owner);
  TProgressBox nested(&box);
  EXPECT_EQ(QuestionOwner(&nested), &owner);
  EXPECT_EQ(QuestionOwner(&owner), &owner);
  TProgressBox alone;
  EXPECT_EQ(QuestionOwner(&alone), nullptr);
}

}  // namespace
