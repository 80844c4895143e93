#include "foundation/widgets/HxAccessibleControls.h"

#include <QAccessibleWidget>
#include <mutex>

namespace {

QAccessible::Role RoleOf(const QWidget* w) {
  if (qobject_cast<const QComboBox*>(w)) return QAccessible::ComboBox;
  if (qobject_cast<const QSlider*>(w)) return QAccessible::Slider;
  return QAccessible::EditableText;
}

// Set while the factory asks Qt for a control's own interface.
bool gAskingQt = false;

// One interface for the five controls: their own name, description, value
// and role over Qt's own interface of the control, which keeps answering
// everything else (the text a reader reviews, the value and actions);
// no children of any kind (a query for a child answers nothing).
class TAccessibleControl : public QAccessibleInterface {
public:
  TAccessibleControl(QWidget* w, THxAccessibleInfo* info, QAccessibleInterface* own)
      : FWidget(w), FInfo(info), FOwn(own), FOwnId(own ? QAccessible::uniqueId(own) : 0) {}
  ~TAccessibleControl() override {
    // By its id: the cache may have freed it already as it shuts down.
    if (FOwnId) QAccessible::deleteAccessibleInterface(FOwnId);
  }

  bool isValid() const override { return FWidget && FOwn && FOwn->isValid(); }
  QObject* object() const override { return FWidget; }
  QWindow* window() const override { return FOwn->window(); }

  QString text(QAccessible::Text t) const override {
    switch (t) {
      case QAccessible::Name:
        return FInfo->ReportedName();
      case QAccessible::Description:
        return FInfo->AccessibleDescription;
      case QAccessible::Value:
        return HxAccessibleValue(FWidget);
      case QAccessible::Help:
      case QAccessible::Accelerator:
        return QString();
      default:
        return FOwn->text(t);
    }
  }
  void setText(QAccessible::Text t, const QString& text) override { FOwn->setText(t, text); }
  QAccessible::Role role() const override { return RoleOf(FWidget); }

  QAccessible::State state() const override {
    // The widget's real state: focused only while it has the focus.
    QAccessible::State s = FOwn->state();
    if (role() == QAccessible::EditableText) s.editable = !IsReadOnly();
    return s;
  }
  QRect rect() const override { return FOwn->rect(); }
  QColor foregroundColor() const override { return FOwn->foregroundColor(); }
  QColor backgroundColor() const override { return FOwn->backgroundColor(); }
  QList<std::pair<QAccessibleInterface*, QAccessible::Relation>> relations(
      QAccessible::Relation match) const override {
    return FOwn->relations(match);
  }

  QAccessibleInterface* parent() const override { return FOwn->parent(); }
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* focusChild() const override { return nullptr; }

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (void* own = FOwn->interface_cast(type)) return own;
    // An editable combo box's text is its line edit's, which is no child here.
    if (type == QAccessible::TextInterface || type == QAccessible::EditableTextInterface)
      if (auto* combo = qobject_cast<QComboBox*>(FWidget.data()); combo && combo->lineEdit())
        if (QAccessibleInterface* edit = QAccessible::queryAccessibleInterface(combo->lineEdit()))
          return edit->interface_cast(type);
    return nullptr;
  }

private:
  bool IsReadOnly() const {
    if (auto* e = qobject_cast<const QLineEdit*>(FWidget)) return e->isReadOnly();
    if (auto* m = qobject_cast<const QPlainTextEdit*>(FWidget)) return m->isReadOnly();
    if (auto* n = qobject_cast<const QAbstractSpinBox*>(FWidget)) return n->isReadOnly();
    return false;
  }

  QPointer<QWidget> FWidget;
  THxAccessibleInfo* FInfo;     // the control itself; lives as long as the widget
  QAccessibleInterface* FOwn;   // Qt's own interface of the control, in the cache
  QAccessible::Id FOwnId;
};

QAccessibleInterface* Factory(const QString&, QObject* object) {
  if (gAskingQt) return nullptr;
  auto* w = qobject_cast<QWidget*>(object);
  if (!w) return nullptr;
  auto* info = dynamic_cast<THxAccessibleInfo*>(w);
  if (!info) return nullptr;
  // Qt's own interface comes from its factories for the base classes: asked
  // again with this factory silent, the query walks on up to them. It stays
  // in the cache under its id, and ours takes the control's place there.
  gAskingQt = true;
  QAccessibleInterface* own = QAccessible::queryAccessibleInterface(w);
  gAskingQt = false;
  if (!own) own = new QAccessibleWidget(w, RoleOf(w));
  return new TAccessibleControl(w, info, own);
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
