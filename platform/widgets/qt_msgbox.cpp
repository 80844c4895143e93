/*
 * Turns platform-style message box requests into modal QMessageBox dialogs. The request's flags
 * pick the icon, the button set, the default button and how the box is raised. The pressed button
 * comes back as the request's result code. kButtons translates between Qt's standard buttons and
 * those codes in both directions. A TQuestionHold lasts as long as each box, so progress boxes
 * step aside while it waits.
 */
#include "platform/widgets/qt_msgbox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "platform/msgbox.h"
#include "platform/widgets/qt_progress.h"

namespace {

// Only the icon bits of the flags count; zero or any unlisted value gives a box without an icon.
QMessageBox::Icon IconOf(unsigned flags) {
  switch (flags & MB_ICONMASK) {
    case MB_ICONERROR: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONWARNING: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

struct TButtonMap {
  QMessageBox::StandardButton Qt;
  int Result;
};

// Both directions of translation search this table, so a button added to a layout below also needs
// an entry here, or its press falls through to the Escape rule.
const TButtonMap kButtons[] = {
    {QMessageBox::Ok, IDOK},       {QMessageBox::Cancel, IDCANCEL}, {QMessageBox::Abort, IDABORT},
    {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}, {QMessageBox::Yes, IDYES},
    {QMessageBox::No, IDNO},
};

// A result code with no entry falls back to Ok.
QMessageBox::StandardButton QtButtonOf(int result) {
  for (const TButtonMap& b : kButtons)
    if (b.Result == result) return b.Qt;
  return QMessageBox::Ok;
}

int ShowQtBox(const TMessageBoxRequest& r) {
  // Every box waits for the user, a notice as much as a question.
  const TQuestionHold hold;
  // An owned box belongs to the active window, or to the window under it when that is a progress
  // box stepping aside.
  QWidget* owner = r.Owned ? QuestionOwner(QApplication::activeWindow()) : nullptr;
  QMessageBox box(IconOf(r.Flags), r.Caption, r.Text, QMessageBox::NoButton, owner);
  QMessageBox::StandardButtons buttons;
  switch (r.Flags & MB_TYPEMASK) {
    case MB_OKCANCEL: buttons = QMessageBox::Ok | QMessageBox::Cancel; break;
    case MB_ABORTRETRYIGNORE: buttons = QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore; break;
    case MB_YESNOCANCEL: buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel; break;
    case MB_YESNO: buttons = QMessageBox::Yes | QMessageBox::No; break;
    case MB_RETRYCANCEL: buttons = QMessageBox::Retry | QMessageBox::Cancel; break;
    default: buttons = QMessageBox::Ok; break;
  }
  box.setStandardButtons(buttons);
  box.setDefaultButton(QtButtonOf(DefaultButtonResult(r.Flags)));
  if (r.Flags & MB_TOPMOST) box.setWindowFlag(Qt::WindowStaysOnTopHint);
  if (r.Flags & MB_SETFOREGROUND) {
    // Showing the box before exec gives raise and activateWindow a visible window to act on.
    box.show();
    box.raise();
    box.activateWindow();
  }
  // exec returns the StandardButton value of the clicked button.
  const int pressed = box.exec();
  for (const TButtonMap& b : kButtons)
    if (b.Qt == pressed) return b.Result;
  // Closing the box with Escape or the title bar answers as Cancel where
  // there is one, as the platform does.
  return (buttons & QMessageBox::Cancel) ? IDCANCEL : DefaultButtonResult(r.Flags);
}

}  // namespace

void InstallQtMessageBoxHandler() { SetMessageBoxHandler(ShowQtBox); }
