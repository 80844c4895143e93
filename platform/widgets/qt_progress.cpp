#include "platform/widgets/qt_progress.h"

#include <QPointer>
#include <algorithm>
#include <vector>

namespace {

// Main thread only: every box alive, and how many questions are open.
std::vector<TProgressBox*>& Boxes() {
  static std::vector<TProgressBox*> boxes;
  return boxes;
}
int gOpenQuestions = 0;

}  // namespace

TProgressBox::TProgressBox(QWidget* parent) : QProgressDialog(parent) { Boxes().push_back(this); }

TProgressBox::~TProgressBox() { std::erase(Boxes(), this); }

void TProgressBox::setVisible(bool visible) {
  if (visible && gOpenQuestions > 0) {
    FShowAfterHold = true;
    return;
  }
  // Hidden or closed while held (the work ended): it must not come back.
  if (!visible) FShowAfterHold = false;
  QProgressDialog::setVisible(visible);
}

TQuestionHold::TQuestionHold() {
  if (gOpenQuestions++ > 0) return;
  for (TProgressBox* box : Boxes()) {
    if (!box->isVisible()) continue;
    box->QProgressDialog::setVisible(false);
    box->FShowAfterHold = true;
  }
}

TQuestionHold::~TQuestionHold() {
  if (--gOpenQuestions > 0) return;
  // A box shown again may run events (a modal one does): take the list first,
  // and skip a box deleted meanwhile.
  std::vector<QPointer<TProgressBox>> due;
  for (TProgressBox* box : Boxes())
    if (box->FShowAfterHold) due.emplace_back(box);
  for (const QPointer<TProgressBox>& box : due) {
    if (!box || !box->FShowAfterHold) continue;
    box->FShowAfterHold = false;
    box->QProgressDialog::setVisible(true);
  }
}

QWidget* QuestionOwner(QWidget* window) {
  while (auto* box = dynamic_cast<TProgressBox*>(window))
    window = box->parentWidget() ? box->parentWidget()->window() : nullptr;
  return window;
}
