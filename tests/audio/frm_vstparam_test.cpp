#include "audio/widgets/frm_vstparam.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QSlider>

#include "foundation/Bass_VST.h"
#include "foundation/widgets/kv_styles.h"
#include "platform/widgets/style_manager.h"
#include "support/render_png.h"

namespace {

class FrmVSTParamTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(LoadBassVstFrom(QStringLiteral(FAKE_VST_PATH))); }
  void TearDown() override {
    TStyleManager::SetSystemStyle();
    UnloadBassVst();
  }
};

TEST_F(FrmVSTParamTest, EachBarSetsItsParameterAndShowsThePluginsText) {
  const TBassVstApi* api = BassVstApi();
  for (int i = 0; i < 3; ++i) api->SetParam(1, i, 0.25f * float(i + 1));
  TFrmVSTParam frm(1, QStringLiteral("reverb.so"));
  ASSERT_EQ(frm.UI().size(), 3);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frm.UI()[i].Bar->property("Tag").toInt(), i);
    EXPECT_EQ(frm.UI()[i].Bar->maximum(), 1000);
    EXPECT_EQ(frm.UI()[i].Bar->value(), 250 * (i + 1));
    EXPECT_EQ(frm.UI()[i].Value->text(), QStringLiteral("%1 %").arg(25 * (i + 1)));
  }
  frm.UI()[1].Bar->setValue(100);
  EXPECT_FLOAT_EQ(api->GetParam(1, 1), 0.1f);
  EXPECT_FLOAT_EQ(api->GetParam(1, 0), 0.25f) << "only the moved bar's parameter";
  EXPECT_EQ(frm.UI()[1].Value->text(), QStringLiteral("10 %"));

  if (RenderingRequested()) {
    RenderToPng(&frm, QStringLiteral("frm_vstparam"));
    QString dark = QStringLiteral("Windows10 Dark");
    ASSERT_TRUE(ApplyStyle(dark));
    RenderToPng(&frm, QStringLiteral("frm_vstparam_dark"));
  }
}

TEST_F(FrmVSTParamTest, APluginWithoutParametersGetsNoBars) {
  TFrmVSTParam frm(7, QStringLiteral("none.so"));  // the stand-in knows only handle 1
  EXPECT_TRUE(frm.UI().isEmpty());
  EXPECT_NE(frm.findChild<QLabel*>(QStringLiteral("lbNoParams")), nullptr);
}

}  // namespace
