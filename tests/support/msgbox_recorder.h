#pragma once

// Records the message boxes shown while it lives and answers each with a
// chosen button, in place of the installed handler.
#include <QList>

#include "platform/msgbox.h"

class TMsgBoxRecorder {
public:
  explicit TMsgBoxRecorder(int answer = IDOK) : FAnswer(answer) {
    FOld = SetMessageBoxHandler([this](const TMessageBoxRequest& r) {
      Boxes.append(r);
      return FAnswer;
    });
  }
  ~TMsgBoxRecorder() { SetMessageBoxHandler(FOld); }
  TMsgBoxRecorder(const TMsgBoxRecorder&) = delete;
  TMsgBoxRecorder& operator=(const TMsgBoxRecorder&) = delete;

  void SetAnswer(int answer) { FAnswer = answer; }
  QList<TMessageBoxRequest> Boxes;

private:
  int FAnswer;
  TMessageBoxHandler FOld;
};
