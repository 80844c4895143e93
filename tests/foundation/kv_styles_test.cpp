#include "foundation/widgets/kv_styles.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>

#include "foundation/hx_utils.h"
#include "platform/widgets/style_manager.h"
#include "support/test_printers.h"

namespace {

class Styles : public ::testing::Test {
protected:
  // ApplyStyle changes process-wide state, so each test is followed by a return to the system
  // style.
  void TearDown() override { TStyleManager::SetSystemStyle(); }
};

TEST_F(Styles, NamesAreCheckedAgainstTheRegisteredOnes) {
  // Empty and unknown names become "Windows". A registered name is returned as given, not in its
  // registered case.
  const std::pair<const char*, const char*> cases[] = {
      {"", "Windows"},
      {"Windows", "Windows"},
      {"windows", "windows"},  // the system look is registered as "Windows"
      {"carbon", "carbon"},    // kept as given
      {"Windows10 SlateGray", "Windows10 SlateGray"},
      {"Metropolis UI Blue", "Windows"},  // a menu caption, not a style name
      {"Nonesuch", "Windows"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(ValidateStyleName(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST_F(Styles, MenuChecksTheEntryOfTheName) {
  QMenu menu;
  // "-" adds a separator. "&Carbon" carries a mnemonic marker, so matching "carbon" has to look
  // past the "&".
  for (const char* caption : {"Windows", "-", "&Carbon", "Metropolis UI Blue", "Luna"}) {
    if (QByteArray(caption) == "-")
      menu.addSeparator();
    else
      menu.addAction(QString::fromUtf8(caption))->setCheckable(true);
  }
  auto checked = [&menu] {
    QStringList out;
    for (QAction* a : menu.actions())
      if (a->isChecked()) out << a->text();
    return out;
  };
  // At most one entry ends up checked, and a new call clears the previous one. Matching ignores
  // case and "&", but "windows" does not select the system entry.
  const std::pair<const char*, QStringList> cases[] = {
      {"", {"Windows"}},
      {"Windows", {"Windows"}},
      {"windows", {}},  // not the system entry: compared with the other captions
      {"carbon", {"&Carbon"}},
      {"Windows10 Blue", {}},  // the caption differs from the stored name
      {"LUNA", {"Luna"}},
  };
  for (const auto& [name, want] : cases) {
    CheckStyleMenuItem(&menu, QString::fromUtf8(name));
    EXPECT_EQ(checked(), want) << name;
  }
  QMenu empty;
  CheckStyleMenuItem(&empty, QStringLiteral("Carbon"));  // nothing to do, no crash
}

TEST_F(Styles, ApplyingSwitchesTheLookAndFallsBackToTheSystem) {
  QString name = QStringLiteral("carbon");
  // ApplyStyle takes the name by reference. A registered name is applied and left unchanged. An
  // unknown one is replaced with "Windows" and the system look is used. Carbon's list background
  // is dark, with luminance under 100.
  EXPECT_TRUE(ApplyStyle(name));
  EXPECT_EQ(name, QStringLiteral("carbon"));
  EXPECT_FALSE(TStyleManager::IsSystemStyle());
  EXPECT_EQ(TStyleManager::ActiveStyleName(), QStringLiteral("Carbon"));
  EXPECT_LT(ColorLuminance(TStyleManager::GetStyleColor(scListView)), 100);

  name = QStringLiteral("Gone Style");  // stored by an older version
  EXPECT_TRUE(ApplyStyle(name));
  EXPECT_EQ(name, QStringLiteral("Windows"));
  EXPECT_TRUE(TStyleManager::IsSystemStyle());

  // Registered but impossible to activate: false, and the name is kept.
  TStyleDef broken;
  broken.Name = QStringLiteral("Broken");
  broken.BaseStyle = QStringLiteral("NoSuchQtStyle");
  // A BaseStyle that names no Qt style makes activation fail, so the system style stays active.
  TStyleManager::RegisterStyle(broken);
  name = QStringLiteral("Broken");
  EXPECT_FALSE(ApplyStyle(name));
  EXPECT_EQ(name, QStringLiteral("Broken"));
  EXPECT_TRUE(TStyleManager::IsSystemStyle());
}

TEST_F(Styles, EveryStyleAnswersTheColourQueriesWithReadableText) {
  for (const QString& style : TStyleManager::StyleNames()) {
    // "Broken" stays registered once added, and it cannot be applied.
    if (style == QStringLiteral("Broken")) continue;
    QString name = style;
    ASSERT_TRUE(ApplyStyle(name)) << style.toStdString();
    EXPECT_EQ(TStyleManager::ActiveStyleName(), style);
    EXPECT_EQ(TStyleManager::IsSystemStyle(), style == QStringLiteral("Windows"));
    const QPalette p = QApplication::palette();
    EXPECT_EQ(TStyleManager::GetStyleColor(scListView), TStyleManager::PaletteColor(QPalette::Base));
    EXPECT_EQ(TStyleManager::GetStyleColor(scWindow), TStyleManager::PaletteColor(QPalette::Window));
    // The scEdit colour holds red in its low byte, then green, then blue. The bytes are unpacked
    // into a QColor and compared with the application's Base colour, ignoring alpha.
    EXPECT_EQ(p.color(QPalette::Base).rgb() & 0xFFFFFF,
              QColor(int(TStyleManager::GetStyleColor(scEdit) & 0xFF),
                     int((TStyleManager::GetStyleColor(scEdit) >> 8) & 0xFF),
                     int((TStyleManager::GetStyleColor(scEdit) >> 16) & 0xFF))
                      .rgb() & 0xFFFFFF)
        << "the application's palette is the style's";
    const std::pair<TStyleColor, TStyleFont> pairs[] = {
        {scWindow, sfWindowTextNormal}, {scListView, sfListItemTextNormal}, {scTreeView, sfListItemTextNormal},
        {scListBox, sfListItemTextNormal}, {scEdit, sfEditBoxTextNormal}, {scButtonNormal, sfButtonTextNormal},
    };
    for (const auto& [ground, text] : pairs) {
      const float diff = std::abs(ColorLuminance(TStyleManager::GetStyleColor(ground)) -
                                  ColorLuminance(TStyleManager::GetStyleFontColor(text)));
      // Each ground and its text must differ in luminance by more than 120.
      EXPECT_GT(diff, 120) << style.toStdString() << " element " << int(ground);
    }
    // Disabled text still stands out from its ground, and highlighted text
    // from the highlight.
    EXPECT_GT(std::abs(ColorLuminance(TStyleManager::GetStyleFontColor(sfTextDisabled)) -
                       ColorLuminance(TStyleManager::GetStyleColor(scEdit))),
              45)
        << style.toStdString();
    EXPECT_GT(std::abs(ColorLuminance(TStyleManager::PaletteColor(QPalette::HighlightedText)) -
                       ColorLuminance(TStyleManager::PaletteColor(QPalette::Highlight))),
              60)
        << style.toStdString();
  }
}

}  // namespace
