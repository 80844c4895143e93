/*
 * Checks the Qt message box handler: MB_ button and icon flags become a QMessageBox, and the
 * pressed button comes back as an ID result. DefaultButtonResult gives the default button's
 * result.
 */
#include "platform/widgets/qt_msgbox.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "platform/msgbox.h"

namespace {

// Presses a button of the box that is about to open, by its role.
void PressLater(QMessageBox::StandardButton which) {
  // A zero-delay timer fires only once the modal box's own event loop runs, so the visible box is
  // there to be clicked.
  QTimer::singleShot(0, [which] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
        box->button(which)->click();
        return;
      }
  });
}

TEST(QtMessageBox, MapsFlagsAndResults) {
  InstallQtMessageBoxHandler();
  PressLater(QMessageBox::No);
  EXPECT_EQ(ShowPlatformMessageBox({QStringLiteral("Sure?"), QStringLiteral("Q"),
                                    MB_YESNO | MB_ICONQUESTION, true}),
            IDNO);
  PressLater(QMessageBox::Retry);
  EXPECT_EQ(ShowPlatformMessageBox({QStringLiteral("Again?"), QStringLiteral("Q"), MB_RETRYCANCEL, true}),
            IDRETRY);
  // Clears the handler so later tests get no Qt boxes.
  SetMessageBoxHandler({});
}

TEST(MessageBoxFlags, DefaultButton) {
  EXPECT_EQ(DefaultButtonResult(MB_YESNO), IDYES);
  EXPECT_EQ(DefaultButtonResult(MB_YESNO | MB_DEFBUTTON2), IDNO);
  EXPECT_EQ(DefaultButtonResult(MB_YESNOCANCEL | MB_DEFBUTTON3), IDCANCEL);
  EXPECT_EQ(DefaultButtonResult(MB_OK | MB_DEFBUTTON3), IDOK);
}

}  // namespace
