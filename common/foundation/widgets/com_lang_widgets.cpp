/*
 * Translates a form's captions in two passes. The first goes by text: translation pairs are looked
 * up by the lower-cased current text. The second goes by name: each key of the form's section
 * names a component. CollectOwned walks the QObject tree depth-first but does not enter a frame,
 * so a frame's contents are reached only by walking that frame on its own. GetStringProp and
 * SetStringProp map the single property name "Caption" onto each widget type's text or title and
 * refuse any other name.
 */
#include "foundation/widgets/com_lang_widgets.h"

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QMenu>

#include "foundation/com_lang.h"
#include "foundation/com_paths.h"
#include "foundation/hx_inifile.h"

namespace {

// Compared ignoring case, so "caption" or "CAPTION" also match.
const QString kCaption = QStringLiteral("Caption");

// Each child is appended before its own children. A frame is appended and reported in frames, but
// its children are not collected here.
void CollectOwned(QObject* parent, QList<QObject*>& out, QList<TFrameBase*>* frames) {
  for (QObject* child : parent->children()) {
    out.append(child);
    if (auto* frame = qobject_cast<TFrameBase*>(child)) {
      // A frame owns what it holds.
      if (frames) frames->append(frame);
      continue;
    }
    CollectOwned(child, out, frames);
  }
}

// A linear search that returns the first match in collection order, comparing names ignoring case.
QObject* FindOwned(const QList<QObject*>& owned, const QString& name) {
  for (QObject* o : owned)
    if (o->objectName().compare(name, Qt::CaseInsensitive) == 0) return o;
  return nullptr;
}

// Translations by the lower-cased text, the first pair of a text winning.
QHash<QString, QString> TranslationMap(const QStringList& translations) {
  // For example, "OK=Accept" gives the key "ok" and the value "Accept"; everything after the first
  // '=' is the value, so "a=b=c" maps "a" to "b=c".
  QHash<QString, QString> map;
  for (const QString& pair : translations) {
    const qsizetype eq = pair.indexOf(QLatin1Char('='));
    // A pair without '=', or with '=' in front, has no text and is skipped.
    if (eq <= 0) continue;
    const QString key = pair.left(eq).toLower();
    // insert would overwrite an existing key, so this check keeps the first pair for each text.
    if (!map.contains(key)) map.insert(key, pair.mid(eq + 1));
  }
  return map;
}

void ApplyTranslations(QObject* owner, const QString& propName, const QHash<QString, QString>& map) {
  if (map.isEmpty()) return;
  // The owned list is collected afresh for each owner, so a frame passed as owner gets its own
  // contents.
  for (QObject* o : OwnedComponents(owner)) {
    // Only widgets and actions can carry a caption; other owned objects, such as layouts, are
    // skipped.
    if (!o->isWidgetType() && !qobject_cast<QAction*>(o)) continue;
    QString text;
    if (!GetStringProp(o, propName, text) || text.isEmpty()) continue;
    // An unknown text gives an empty string, and an empty translation leaves the property
    // unchanged.
    const QString translated = map.value(text.toLower());
    if (!translated.isEmpty()) SetStringProp(o, propName, translated);
  }
}

}  // namespace

QList<QObject*> OwnedComponents(QObject* owner, QList<TFrameBase*>* frames) {
  QList<QObject*> out;
  CollectOwned(owner, out, frames);
  return out;
}

bool GetStringProp(const QObject* component, const QString& propName, QString& value) {
  if (propName.compare(kCaption, Qt::CaseInsensitive) != 0) return false;
  if (auto* l = qobject_cast<const QLabel*>(component)) value = l->text();
  else if (auto* b = qobject_cast<const QAbstractButton*>(component)) value = b->text();
  else if (auto* g = qobject_cast<const QGroupBox*>(component)) value = g->title();
  else if (auto* m = qobject_cast<const QMenu*>(component)) value = m->title();
  else if (auto* a = qobject_cast<const QAction*>(component)) value = a->text();
  else return false;
  return true;
}

bool SetStringProp(QObject* component, const QString& propName, const QString& value) {
  if (propName.compare(kCaption, Qt::CaseInsensitive) != 0) return false;
  if (auto* l = qobject_cast<QLabel*>(component)) l->setText(value);
  else if (auto* b = qobject_cast<QAbstractButton*>(component)) b->setText(value);
  else if (auto* g = qobject_cast<QGroupBox*>(component)) g->setTitle(value);
  else if (auto* m = qobject_cast<QMenu*>(component)) m->setTitle(value);
  else if (auto* a = qobject_cast<QAction*>(component)) a->setText(value);
  else return false;
  return true;
}

void TranslateStringProps(QObject* owner, const QString& propName, const QStringList& translations) {
  ApplyTranslations(owner, propName, TranslationMap(translations));
}

void TranslateComponent(QWidget* form, const TMemIniFile& langFile, const QString& section,
                        bool includeFrames, const QString& propName) {
  // The text pass runs before the name pass, so a section key overrides a text translation of the
  // same component.
  const QHash<QString, QString> map = TranslationMap(LoadTranslationStrings(langFile));
  QList<TFrameBase*> frames;
  const QList<QObject*> owned = OwnedComponents(form, &frames);
  // Frames are still collected so that OwnedComponents stops at them. When they are not wanted,
  // clearing the list also skips their name lookups below.
  if (!includeFrames) frames.clear();

  ApplyTranslations(form, propName, map);
  for (TFrameBase* frame : frames) ApplyTranslations(frame, propName, map);

  // Each frame's components are collected once here rather than once for every key.
  QList<QList<QObject*>> frameOwned;
  for (TFrameBase* frame : frames) frameOwned.append(OwnedComponents(frame));

  // A frame shown as a top-level window still does not count as a form, so it never takes the "@"
  // title.
  const bool isForm = form->isWindow() && !qobject_cast<TFrameBase*>(form);
  for (const QString& key : langFile.ReadSection(section)) {
    // The current title is the default, and this value is set without dequoting.
    if (key == QLatin1String("@") && isForm) {
      form->setWindowTitle(langFile.ReadString(section, key, form->windowTitle()));
      continue;
    }
    const QString value =
        DequoteCaption(langFile.ReadString(section, key, QStringLiteral("~StringLoadError")));
    // A key sets the first match on the form and the first match in each frame. No match, or a
    // component without the property, changes nothing.
    if (QObject* c = FindOwned(owned, key)) SetStringProp(c, propName, value);
    for (const QList<QObject*>& inFrame : frameOwned)
      if (QObject* c = FindOwned(inFrame, key)) SetStringProp(c, propName, value);
  }
}

QLabel* CreateTextLabel(QWidget* owner, const QString& name, const QString& text) {
  // The owner takes the label as a child, so translation walks it like any other caption; because
  // it is hidden, it is never shown.
  auto* label = new QLabel(text, owner);
  label->setObjectName(name);
  label->hide();
  return label;
}

void TranslateForm(QWidget* form, const QString& section, bool includeFrames) {
  // An empty name asks GetLangFilePath for the program's own language file.
  const TMemIniFile ini(GetLangFilePath(QString()));
  TranslateComponent(form, ini, section, includeFrames, kCaption);
}

void TranslateTagsListForm(QWidget* form) {
  const TMemIniFile ini(GetLangFilePath(QStringLiteral("lang.ini")));
  TranslateComponent(form, ini, QStringLiteral("TagsList.Captions"), false, kCaption);
}
