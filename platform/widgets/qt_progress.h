#pragma once

#include <QProgressDialog>

/// A progress box that steps aside for questions. While a question waits for
/// its answer (a TQuestionHold is alive), every TProgressBox stays hidden: one
/// that was up is hidden, and one due to appear (its delay ran out, or a
/// caller showed it) waits. When the last question is answered they come back.
/// A window-modal progress box over a question would take the question's
/// clicks and keys. Main thread only, like every widget.
class TProgressBox : public QProgressDialog {
public:
  explicit TProgressBox(QWidget* parent = nullptr);
  ~TProgressBox() override;
  TProgressBox(const TProgressBox&) = delete;
  TProgressBox& operator=(const TProgressBox&) = delete;

  /// Showing while a question is open only marks the box to come back.
  void setVisible(bool visible) override;

  /// True while the box waits for a question to be answered.
  [[nodiscard]] bool Held() const { return FShowAfterHold; }

private:
  friend class TQuestionHold;
  bool FShowAfterHold = false;  // shown (or asked to show) while a question was open
};

/// Held for as long as a question waits for the user; nests. The Qt message
/// box handler holds one around every box it shows.
class TQuestionHold {
public:
  TQuestionHold();
  ~TQuestionHold();
  TQuestionHold(const TQuestionHold&) = delete;
  TQuestionHold& operator=(const TQuestionHold&) = delete;
};

/// The window a question should belong to in place of window: a progress box
/// is stepping aside, so its question belongs to the window under it.
[[nodiscard]] QWidget* QuestionOwner(QWidget* window);
