#pragma once

// Translation of forms from caption sections of the language files. A
// component is found by its objectName; the string property "Caption" maps
// to QLabel / QAbstractButton text, QGroupBox title, QAction text, QMenu
// title, and the form's windowTitle for the key "@". Hidden labels that
// carry texts needed at run time are translated like any other label.
//
// Property names come from the code, never from a file: a file can only
// choose which component gets which text. Main thread only.

#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;
class QObject;
class TMemIniFile;

/// The base of every frame: a panel of controls that a form embeds and that
/// owns its own components. A form's lookups stop at a frame; translation
/// looks inside frames only when asked to.
class TFrameBase : public QWidget {
  Q_OBJECT
public:
  explicit TFrameBase(QWidget* parent = nullptr) : QWidget(parent) {}
};

/// The components owner owns: its descendants, without those inside a frame
/// (a frame itself is included). Frames found on the way are appended to
/// frames when it is given.
QList<QObject*> OwnedComponents(QObject* owner, QList<TFrameBase*>* frames = nullptr);

/// Reads the string property propName of component into value; false when
/// the component has no string property of that name.
bool GetStringProp(const QObject* component, const QString& propName, QString& value);
/// Sets it; false (nothing changed) when there is no such property.
bool SetStringProp(QObject* component, const QString& propName, const QString& value);

/// For each control, action or menu owned by owner whose property propName
/// holds a text with a non-empty translation in translations ("text=translation"
/// pairs, the text compared ignoring case, the first pair winning), the
/// property takes the translation.
void TranslateStringProps(QObject* owner, const QString& propName, const QStringList& translations);

/// Translates form from section of langFile (read it in ivmRaw: captions
/// dequote themselves): first the [TranslationStrings] texts of the form (and
/// of its frames when includeFrames), then each key of the section in file
/// order gives the component of that name (ignoring case; with includeFrames
/// also the one of that name in each frame) the dequoted value in propName.
/// "@" sets the caption of a form as written. Keys that name nothing, and
/// components without the property, are skipped; a missing section changes
/// nothing.
void TranslateComponent(QWidget* form, const TMemIniFile& langFile, const QString& section,
                        bool includeFrames, const QString& propName);

/// A hidden label of owner named name, holding text: a text the code needs
/// at run time (a message part, a report heading) that the translation
/// reaches like any caption.
QLabel* CreateTextLabel(QWidget* owner, const QString& name, const QString& text);

/// TranslateComponent with the program's own language file and "Caption".
/// Throws EFOpenError when the file exists but cannot be read.
void TranslateForm(QWidget* form, const QString& section, bool includeFrames);

/// TranslateComponent with the language folder's "lang.ini", the section
/// "TagsList.Captions", no frames, "Caption": the initialization callback of
/// the user tag-list windows.
void TranslateTagsListForm(QWidget* form);
