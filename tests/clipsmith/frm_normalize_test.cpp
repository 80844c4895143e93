/*
 * Tests the normalize-target dialog. It shows the settings' target and no-ask flag, and limits the
 * target to -60 to 100 with one decimal and a 0.1 step. Return in the number box accepts and
 * stores the typed target along with the check box. Cancel makes EditNormalizeTarget return false
 * and leaves the settings as they were.
 */
#include "clipsmith/widgets/frm_normalize.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QTest>

#include "clipsmith/cs_settings.h"
#include "support/modal_driver.h"
#include "dialog_render.h"

namespace frm_normalize_test {

TEST(NormalizeFrm, ShowsTheSettingsAndItsRanges) {
  TClipsmithIni ini;
  ini.NormalizeTarget = -14.0;
  ini.NormalizeNoAsk = true;
  TNormalizeFrm form(ini);
  EXPECT_EQ(form.uTarget->value(), -14.0);
  EXPECT_TRUE(form.chNoAsk->isChecked());
  EXPECT_EQ(form.uTarget->minimum(), -60.0);
  EXPECT_EQ(form.uTarget->maximum(), 100.0);
  EXPECT_EQ(form.uTarget->decimals(), 1);
  EXPECT_DOUBLE_EQ(form.uTarget->singleStep(), 0.1);
}

TEST(NormalizeFrm, EnterInTheNumberBoxStoresWhatWasTyped) {
  TClipsmithIni ini;
  WhenModal([](QWidget* w) {
    auto* form = static_cast<TNormalizeFrm*>(w);
    form->uTarget->selectAll();
    // The typed text replaces the selection; Return then commits it and accepts the dialog without
    // pressing OK.
    QTest::keyClicks(form->uTarget, QStringLiteral("-23.5"));
    form->chNoAsk->setChecked(true);
    QTest::keyClick(form->uTarget, Qt::Key_Return);
  });
  EXPECT_TRUE(EditNormalizeTarget(ini, nullptr));
  EXPECT_DOUBLE_EQ(ini.NormalizeTarget, -23.5);
  EXPECT_TRUE(ini.NormalizeNoAsk);
}

TEST(NormalizeFrm, CancelChangesNothing) {
  TClipsmithIni ini;
  WhenModal([](QWidget* w) {
    auto* form = static_cast<TNormalizeFrm*>(w);
    form->uTarget->setValue(3.0);
    form->chNoAsk->setChecked(true);
    QTest::mouseClick(form->btCancel, Qt::LeftButton);
  });
  EXPECT_FALSE(EditNormalizeTarget(ini, nullptr));
  // A fresh TClipsmithIni holds -9.0 and no-ask off, and Cancel leaves both unchanged.
  EXPECT_EQ(ini.NormalizeTarget, -9.0);
  EXPECT_FALSE(ini.NormalizeNoAsk);
}

TEST(NormalizeFrm, Render) {
  if (!RenderingRequested()) GTEST_SKIP() << "SUITE_RENDER_DIR not set";
  TClipsmithIni ini;
  TNormalizeFrm form(ini);
  EXPECT_TRUE(RenderInBothStyles(&form, QStringLiteral("frm_normalize")));
}

}  // namespace frm_normalize_test
