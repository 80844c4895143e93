#pragma once

#include <QCheckBox>
#include <functional>

/// Asked before the box changes; clearing allow keeps it as it is.
using TBeforeChangeEvent = std::function<void(QObject* sender, bool& allow)>;

/// A check box that asks before a click, a key or Toggle() changes it.
/// setChecked() from code changes it without asking. Main thread only.
class THxConfirmCheckBox : public QCheckBox {
  Q_OBJECT
public:
  explicit THxConfirmCheckBox(QWidget* parent = nullptr);
  explicit THxConfirmCheckBox(const QString& text, QWidget* parent = nullptr);

  TBeforeChangeEvent OnBeforeChange;

  /// Asks OnBeforeChange, then toggles when allowed (or without a handler).
  void Toggle();

protected:
  void nextCheckState() override;

private:
  bool Allowed();
};
