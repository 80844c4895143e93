/*
 * Tests the bulk editor, TBulkEditFrm, and ApplyBulkEdit on two ads of different types, both with
 * priority 29, start hour 5 and end hour 7. A dialog reads its defaults from the profile. Its
 * Edit() result is applied to every ad, and State() turns the stored fields into one text so
 * before and after can be compared. It also checks the priority list labels and the mapping from
 * an entry to a stored priority.
 */
#include "frm_bulkedit.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>

#include "ad_settings.h"
#include "foundation/widgets/kv_styles.h"
#include "support/render_png.h"
#include "support/test_printers.h"

using namespace Qt::StringLiterals;

namespace frm_bulkedit_test {

/// Two ads of different types and one bulk editor on them, "today" fixed.
class BulkEditTest : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* type : {"news", "Car"}) {
      TAdTrackPar& ad = Ini.FAdTracks.Add().Value();
      ad.FAType = QString::fromLatin1(type);
      ad.FPriority = 29;
      ad.FStartH = 5;
      ad.FEndH = 7;
      Ads.push_back(&ad);
    }
  }
  // The profile's extended flag decides whether a priority entry is read as one of nine levels or
  // of ninety-nine.
  void Apply(TBulkEditFrm& frm) { ApplyBulkEdit(frm.Edit(), Ads, Ini.FExtendedPriorityRange); }
  /// Every stored field of an ad as one text.
  static QString State(const TAdTrackPar& a) {
    return u"%1 %2 %3 %4 %5 %6 %7 %8 %9"_s.arg(a.FActive)
        .arg(a.FIsStart)
        .arg(a.FStart)
        .arg(a.FStartH)
        .arg(a.FIsEnd)
        .arg(a.FEnd2)
        .arg(a.FEndH)
        .arg(a.FPriority)
        .arg(a.FAType);
  }

  TSpotwellIni Ini;
  std::vector<TAdTrackPar*> Ads;
  const TDateTime Today = EncodeDate(2024, 5, 6);
};

// Only the first and last levels carry their words: "1 (first)", "5", "9 (last)". Entry n stores
// n*10+9 in the nine-level range (0 gives 9, 8 gives 89) and n itself in the extended range.
TEST(PriorityList, NineOrNinetyNineLevelsWithTheirEndWords) {
  const QStringList nine = GetPriorityList(false, u"first"_s, u"last"_s);
  ASSERT_EQ(nine.size(), 9);
  EXPECT_EQ(nine.front(), u"1 (first)"_s);
  EXPECT_EQ(nine[4], u"5"_s);
  EXPECT_EQ(nine.back(), u"9 (last)"_s);
  EXPECT_EQ(GetPriorityList(true, u"a"_s, u"z"_s).back(), u"99 (z)"_s);
  EXPECT_EQ(PriorityOfEntry(8, false), 89) << "the last of nine stores 89";
  EXPECT_EQ(PriorityOfEntry(0, false), 9);
  EXPECT_EQ(PriorityOfEntry(98, true), 98);
}

// Each tri-state box starts grey, and grey means "leave as is". With no entry chosen, applying
// must leave both State texts unchanged.
TEST_F(BulkEditTest, GreyBoxesAndNoEntriesChangeNothing) {
  TBulkEditFrm frm(Ini, Today);
  EXPECT_EQ(frm.windowTitle(), u"Editor"_s);
  EXPECT_EQ(frm.chActive->checkState(), Qt::PartiallyChecked);
  EXPECT_FALSE(frm.dtStart->isEnabled()) << "a grey box counts as unticked";
  EXPECT_EQ(frm.cbType->count(), 2);
  // "Car" sorts before "news" only because case is ignored.
  EXPECT_EQ(frm.cbType->itemText(0), u"Car"_s) << "sorted without regard to case";
  const QString before0 = State(*Ads[0]), before1 = State(*Ads[1]);
  Apply(frm);
  EXPECT_EQ(State(*Ads[0]), before0);
  EXPECT_EQ(State(*Ads[1]), before1);

  // A typed type that is no entry of the list changes nothing either.
  frm.cbType->setEditText(u"sport"_s);
  Apply(frm);
  EXPECT_EQ(Ads[0]->FAType, u"news"_s);
}

// Ticking a date box without moving its date writes today. The start gets hour 0 and the end hour
// 23, replacing the 5 and 7 from SetUp. Entry 8 writes 89 and type entry 0 writes "Car" on both
// ads.
TEST_F(BulkEditTest, OnlyWhatIsSetIsWrittenAndATickedDateKeepsItsDayAndHours) {
  TBulkEditFrm frm(Ini, Today);
  frm.chActive->setCheckState(Qt::Unchecked);
  frm.chStart->setCheckState(Qt::Checked);
  EXPECT_TRUE(frm.dtStart->isEnabled());
  frm.chEnd->setCheckState(Qt::Checked);
  frm.cbPriority->setCurrentIndex(8);
  frm.cbType->setCurrentIndex(0);
  Apply(frm);
  for (const TAdTrackPar* ad : Ads) {
    EXPECT_FALSE(ad->FActive);
    EXPECT_TRUE(ad->FIsStart);
    EXPECT_EQ(ad->FStart, int64_t(Today)) << "today, never the day before";
    EXPECT_EQ(ad->FStartH, 0);
    EXPECT_TRUE(ad->FIsEnd);
    EXPECT_EQ(ad->FEnd2, int64_t(Today));
    EXPECT_EQ(ad->FEndH, 23);
    EXPECT_EQ(ad->FPriority, 89);
    EXPECT_TRUE(ad->FPriorityUpdated);
    EXPECT_EQ(ad->FAType, u"Car"_s);
  }
}

// Renders the editor with the start ticked in the default and dark styles, then switches back to
// the "Windows" style.
TEST_F(BulkEditTest, Render) {
  if (!RenderingRequested()) GTEST_SKIP() << "SUITE_RENDER_DIR not set";
  TBulkEditFrm frm(Ini, Today);
  frm.chStart->setCheckState(Qt::Checked);
  RenderToPng(&frm, u"spotwell_bulkedit"_s);
  QString dark = u"Carbon"_s;
  ASSERT_TRUE(ApplyStyle(dark));
  RenderToPng(&frm, u"spotwell_bulkedit_dark"_s);
  QString system = u"Windows"_s;
  (void)ApplyStyle(system);
}

}  // namespace frm_bulkedit_test
