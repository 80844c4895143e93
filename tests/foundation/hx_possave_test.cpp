/*
 * Checks that the window-position component writes a window's place, size and maximized state to
 * its own section of an INI file, and puts them back on a new window with the same key. Each test
 * builds a window at a designed rectangle and attaches the component with a file in a temporary
 * folder. It then shows the window and restores before it saves, because a save before any restore
 * writes nothing. A damaged size falls back to the designed size, while the stored place is still
 * used. A position off every screen is brought back by the separate screen helper.
 */
#include "foundation/widgets/hx_possave.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "foundation/hx_inifile.h"
#include "foundation/widgets/hx_formutils.h"
#include "support/temp_dir.h"

namespace {

class PosSave : public ::testing::Test {
protected:
  /// A window as a form creates it: designed geometry, then its component.
  std::unique_ptr<QWidget> MakeForm(THxPosSave*& pos) {
    auto form = std::make_unique<QWidget>();
    form->setGeometry(kDesigned);
    pos = new THxPosSave(form.get());
    pos->IniFileName = FIni;
    pos->Key = QStringLiteral("frmMain");
    return form;
  }
  // Reads one integer from the window's section and returns -99 when it is missing, so an absent
  // key is told apart from a stored 0.
  int Value(const char* key) const {
    return TIniFile(FIni).ReadInteger(QStringLiteral("frmMain"), QString::fromLatin1(key), -99);
  }

  const QRect kDesigned{40, 50, 300, 200};
  TTestDir FDir;
  const QString FIni = FDir.File(QStringLiteral("windowpos.ini"));
};

TEST_F(PosSave, NormalWindowRoundTripKeepsOtherSections) {
  TIniFile(FIni).WriteString(QStringLiteral("frmOther"), QStringLiteral("X"), QStringLiteral("7"));
  THxPosSave* pos = nullptr;
  {
    auto form = MakeForm(pos);
    form->show();
    pos->RestorePos();  // no section: the designed place and size
    EXPECT_EQ(form->geometry(), kDesigned);
    form->setGeometry(110, 120, 410, 310);
    pos->SavePos();
  }
  EXPECT_EQ(Value("X"), 110);
  EXPECT_EQ(Value("Y"), 120);
  EXPECT_EQ(Value("W"), 410);
  EXPECT_EQ(Value("H"), 310);
  // S is 0 for a window that is neither maximized nor minimized.
  EXPECT_EQ(Value("S"), 0);
  // Saving rewrites only the window's own section, so the other section's value survives.
  EXPECT_EQ(TIniFile(FIni).ReadString(QStringLiteral("frmOther"), QStringLiteral("X"), {}), QStringLiteral("7"));

  auto form = MakeForm(pos);
  form->show();
  pos->RestorePos();
  EXPECT_EQ(form->geometry(), QRect(110, 120, 410, 310));
}

TEST_F(PosSave, MaximizedWindowWritesZeroSizeAndReopensMaximized) {
  THxPosSave* pos = nullptr;
  {
    auto form = MakeForm(pos);
    form->show();
    pos->RestorePos();
    form->showMaximized();
    ASSERT_TRUE(form->isMaximized());
    pos->SavePos();
    EXPECT_EQ(Value("X"), form->geometry().left());
    EXPECT_EQ(Value("Y"), form->geometry().top());
  }
  // A maximized window stores 0 for W and H and 1 for S, while X and Y keep its maximized
  // position; restoring that reopens the window maximized.
  EXPECT_EQ(Value("W"), 0);
  EXPECT_EQ(Value("H"), 0);
  EXPECT_EQ(Value("S"), 1);

  auto form = MakeForm(pos);
  form->show();
  pos->RestorePos();
  EXPECT_TRUE(form->isMaximized());
}

TEST_F(PosSave, NothingIsWrittenBeforeARestore) {
  THxPosSave* pos = nullptr;
  auto form = MakeForm(pos);
  form->show();
  pos->SavePos();
  EXPECT_FALSE(QFile::exists(FIni));
  pos->IniFileName.clear();
  pos->RestorePos();
  pos->SavePos();  // restored, but no file to write to
  EXPECT_FALSE(QFile::exists(FIni));
}

TEST_F(PosSave, DamagedSizeKeepsTheDesignedSize) {
  TIniFile ini(FIni);
  for (const auto& [k, v] : {std::pair{"X", 60}, {"Y", 70}, {"W", 0}, {"H", -5}, {"S", 0}})
    ini.WriteInteger(QStringLiteral("frmMain"), QString::fromLatin1(k), v);
  THxPosSave* pos = nullptr;
  auto form = MakeForm(pos);
  form->show();
  pos->RestorePos();
  // W of 0 and H of -5 are refused as a size, but X and Y are still used, so the window ends up at
  // 60, 70 with the designed 300 by 200.
  EXPECT_EQ(form->geometry(), QRect(60, 70, kDesigned.width(), kDesigned.height()));
}

TEST_F(PosSave, PositionOffEveryScreenIsBroughtBack) {
  TIniFile ini(FIni);
  for (const auto& [k, v] : {std::pair{"X", -30000}, {"Y", -30000}, {"W", 300}, {"H", 200}, {"S", 0}})
    ini.WriteInteger(QStringLiteral("frmMain"), QString::fromLatin1(k), v);
  THxPosSave* pos = nullptr;
  auto form = MakeForm(pos);
  form->show();
  pos->RestorePos();
  // The helper brings the window back and centres it horizontally: a 1920-wide screen at left 0
  // and a 300-wide window give x = (1920 - 300) / 2 = 810.
  EnsureFormOnScreen(form.get());
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  EXPECT_TRUE(screen.intersects(form->frameGeometry()));
  EXPECT_EQ(form->x(), screen.left() + (screen.width() - form->width()) / 2);
}

}  // namespace
