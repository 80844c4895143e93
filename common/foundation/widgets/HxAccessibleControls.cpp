#include "foundation/widgets/HxAccessibleControls.h"

#include <QAccessibleWidget>
#include <mutex>

namespace {

QAccessible::Role RoleOf(const QWidget* w) {
  if (qobject_cast<const QComboBox*>(w)) return QAccessible::ComboBox;
  if (qobject_cast<const QSlider*>(w)) return QAccessible::Slider;
  return QAccessible::EditableText;
}

// One interface for the five controls: their own name, value and role, and
// no children of any kind (a query for a child answers nothing).
class TAccessibleControl : public QAccessibleWidget {
public:
  TAccessibleControl(QWidget* w, THxAccessibleInfo* info) : QAccessibleWidget(w, RoleOf(w)), FInfo(info) {}

  QString text(QAccessible::Text t) const override {
    switch (t) {
      case QAccessible::Name:
        return FInfo->ReportedName();
      case QAccessible::Description:
        return FInfo->AccessibleDescription;
      case QAccessible::Value:
        return HxAccessibleValue(widget());
      case QAccessible::Help:
      case QAccessible::Accelerator:
        return QString();
      default:
        return QAccessibleWidget::text(t);
    }
  }

  QAccessible::State state() const override {
    // The widget's real state: focused only while it has the focus.
    QAccessible::State s = QAccessibleWidget::state();
    if (role() == QAccessible::EditableText) s.editable = !IsReadOnly();
    return s;
  }

  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* focusChild() const override { return nullptr; }

private:
  bool IsReadOnly() const {
    if (auto* e = qobject_cast<const QLineEdit*>(widget())) return e->isReadOnly();
    if (auto* m = qobject_cast<const QPlainTextEdit*>(widget())) return m->isReadOnly();
    if (auto* n = qobject_cast<const QAbstractSpinBox*>(widget())) return n->isReadOnly();
    return false;
  }

  THxAccessibleInfo* FInfo;  // the control itself; lives as long as the widget
};

QAccessibleInterface* Factory(const QString&, QObject* object) {
  auto* w = qobject_cast<QWidget*>(object);
  if (!w) return nullptr;
  if (auto* info = dynamic_cast<THxAccessibleInfo*>(w)) return new TAccessibleControl(w, info);
  return nullptr;
}

}  // namespace

THxAccessibleInfo::THxAccessibleInfo() {
  static std::once_flag once;
  std::call_once(once, [] { QAccessible::installFactory(&Factory); });
}

THxEdit::THxEdit(QWidget* parent) : QLineEdit(parent) {}
THxMemo::THxMemo(QWidget* parent) : QPlainTextEdit(parent) {}

THxNumberBox::THxNumberBox(QWidget* parent) : QDoubleSpinBox(parent) { setDecimals(0); }

THxComboBox::THxComboBox(QWidget* parent) : QComboBox(parent) {}

THxTrackBar::THxTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}

QString THxTrackBar::AccessibleValue() const {
  QString value = QString::number(this->value());
  if (OnGetAccessibleValue) OnGetAccessibleValue(const_cast<THxTrackBar*>(this), value);
  return value;
}

QString HxAccessibleValue(const QWidget* control) {
  if (auto* t = qobject_cast<const THxTrackBar*>(control)) return t->AccessibleValue();
  if (auto* e = qobject_cast<const QLineEdit*>(control)) return e->text();
  if (auto* m = qobject_cast<const QPlainTextEdit*>(control)) return m->toPlainText();
  if (auto* n = qobject_cast<const QAbstractSpinBox*>(control)) return n->text();
  if (auto* c = qobject_cast<const QComboBox*>(control)) return c->currentText();
  return QString();
}
