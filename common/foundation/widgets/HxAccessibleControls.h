#pragma once

// Input controls with a screen-reader face of their own: each answers the
// accessibility queries for itself, with a name that can come from the label
// beside it, so a reader announces an edit by that label's caption.
//
// The answers (QAccessibleInterface of each control, installed by a factory
// the first time one of these controls is created; everything not listed,
// such as the text interface a reader reviews the text through, is Qt's
// own interface of the base control):
//   name         the associated label's text, else AccessibleName
//   description  AccessibleDescription
//   value        the control's text; the track bar's position in decimal,
//                passed through OnGetAccessibleValue when set
//   role         EditableText (42) for edits, memos and number boxes,
//                ComboBox (46), Slider (51)
//   state        the control's real state (focused only while it has focus)
//   children     none: every child query answers nothing
// Main thread only.

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSlider>
#include <QString>
#include <functional>

/// What each accessible control adds to its base.
class THxAccessibleInfo {
public:
  QString AccessibleName;         // reported when no label is associated
  QString AccessibleDescription;  // reported as the description
  /// When set, its text is the reported name. Not owned.
  void SetAssociateLabel(QLabel* label) { FAssociateLabel = label; }
  QLabel* AssociateLabel() const { return FAssociateLabel.data(); }
  /// The name a screen reader is given.
  QString ReportedName() const {
    return FAssociateLabel ? FAssociateLabel->text() : AccessibleName;
  }

protected:
  THxAccessibleInfo();

private:
  QPointer<QLabel> FAssociateLabel;
};

class THxEdit : public QLineEdit, public THxAccessibleInfo {
  Q_OBJECT
public:
  explicit THxEdit(QWidget* parent = nullptr);
};

class THxMemo : public QPlainTextEdit, public THxAccessibleInfo {
  Q_OBJECT
public:
  explicit THxMemo(QWidget* parent = nullptr);
};

/// A number box: integers with Decimals 0 (the default), else decimals.
class THxNumberBox : public QDoubleSpinBox, public THxAccessibleInfo {
  Q_OBJECT
public:
  explicit THxNumberBox(QWidget* parent = nullptr);
  /// The text as shown, the reported value.
  QString Text() const { return text(); }
};

class THxComboBox : public QComboBox, public THxAccessibleInfo {
  Q_OBJECT
public:
  explicit THxComboBox(QWidget* parent = nullptr);
};

/// Replaces the spoken value of a track bar (in: the position in decimal).
using THxTrackBarSLiderGetValue = std::function<void(QObject* sender, QString& value)>;

class THxTrackBar : public QSlider, public THxAccessibleInfo {
  Q_OBJECT
public:
  explicit THxTrackBar(QWidget* parent = nullptr);
  THxTrackBarSLiderGetValue OnGetAccessibleValue;
  QString AccessibleValue() const;
};

/// The reported value of any of the five controls (empty for others).
QString HxAccessibleValue(const QWidget* control);
