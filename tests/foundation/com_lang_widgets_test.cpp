/*
 * Checks how forms are translated from a language file. TranslateComponent reads one section and
 * sets the named property on each component whose object name matches a key, with "@" standing for
 * the form's window title. A [TranslationStrings] section replaces texts that equal one of its
 * keys. Components inside a TFrameBase are reached only when frames are included. TranslateForm
 * and TranslateTagsListForm read the program's language files from the chosen language folder.
 */
#include "foundation/widgets/com_lang_widgets.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <memory>

#include "foundation/com_paths.h"
#include "foundation/hx_inifile.h"
#include "support/lang_fixture.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

namespace {

// A form with each kind of captioned component, a hidden label with a
// run-time text, a menu, and a frame whose components share names and texts
// with the form's.
struct TTestForm {
  // The dialog owns every widget and action below through Qt parents, so destroying it frees them
  // all.
  std::unique_ptr<QDialog> Form = std::make_unique<QDialog>();
  QPushButton* btnOK;
  QPushButton* btnCancel;
  QLabel* lblName;
  QLabel* lblHiddenText;
  QLineEdit* edName;
  QGroupBox* gbOptions;
  QAction* actCancel;
  QMenu* mnuFile;
  QAction* mnuCancel;
  TFrameBase* frmPanel;
  QLabel* lblInFrame;
  QPushButton* btnFrameCancel;
  QLabel* lblName2;  // inside the frame, same text as the form's label

  TTestForm() {
    Form->setObjectName(QStringLiteral("TestForm"));
    Form->setWindowTitle(QStringLiteral("Test form"));
    btnOK = Make<QPushButton>(Form.get(), "btnOK", "OK");
    btnCancel = Make<QPushButton>(Form.get(), "btnCancel", "Cancel");
    gbOptions = new QGroupBox(QStringLiteral("Options"), Form.get());
    gbOptions->setObjectName(QStringLiteral("gbOptions"));
    lblName = Make<QLabel>(gbOptions, "lblName", "Name:");  // nested below a panel
    lblHiddenText = Make<QLabel>(Form.get(), "lblHiddenText", "Cancel");
    // Hidden, so the tests show that visibility does not stop translation.
    lblHiddenText->hide();
    edName = Make<QLineEdit>(Form.get(), "edName", "typed");
    actCancel = new QAction(QStringLiteral("Cancel"), Form.get());
    actCancel->setObjectName(QStringLiteral("actCancel"));
    // A menu's caption is its title, not a text.
    mnuFile = new QMenu(QStringLiteral("File"), Form.get());
    mnuFile->setObjectName(QStringLiteral("mnuFile"));
    mnuCancel = mnuFile->addAction(QStringLiteral("Cancel"));
    mnuCancel->setObjectName(QStringLiteral("mnuCancel"));
    // The frame's children share names or texts with the form's, to show when frame contents are
    // searched and when they are not.
    frmPanel = new TFrameBase(Form.get());
    frmPanel->setObjectName(QStringLiteral("frmPanel"));
    lblInFrame = Make<QLabel>(frmPanel, "lblInFrame", "Frame text");
    btnFrameCancel = Make<QPushButton>(frmPanel, "btnFrameCancel", "Cancel");
    lblName2 = Make<QLabel>(frmPanel, "lblName", "Name:");
  }

  // Builds a captioned widget with its text and object name; the name is what a Captions key
  // matches.
  template <class W>
  static W* Make(QWidget* parent, const char* name, const char* text) {
    auto* w = new W(QLatin1String(text), parent);
    w->setObjectName(QLatin1String(name));
    return w;
  }
};

// Writes the given text as lang.ini in the temporary folder and loads it into memory.
TMemIniFile LangFile(const TTestDir& dir, const QByteArray& text) {
  return TMemIniFile(dir.Write(QStringLiteral("lang.ini"), text));
}

TEST(TranslateComponent, CaptionSectionSetsEachKindByName) {
  TTestDir dir;
  TTestForm f;
  const TMemIniFile ini = LangFile(dir,
                                   "[TestForm.Captions]\r\n"
                                   "@=Mein Dialog\r\n"
                                   "btnOK='O''K'\r\n"
                                   "LBLNAME=Name (any case):\r\n"
                                   "lblHiddenText=Versteckt\r\n"
                                   "gbOptions='Optionen'\r\n"
                                   "actCancel=Aktion\r\n"
                                   "mnuFile=Datei\r\n"
                                   "mnuCancel=Eintrag\r\n"
                                   "edName=not a caption\r\n"
                                   "nothingHere=ignored\r\n"
                                   "lblInFrame=Im Rahmen\r\n");
  // Frames are left out, and "Caption" is the property to set.
  TranslateComponent(f.Form.get(), ini, QStringLiteral("TestForm.Captions"), false,
                     QStringLiteral("Caption"));
  EXPECT_EQ(f.Form->windowTitle(), QStringLiteral("Mein Dialog"));
  // Values in apostrophes are dequoted, so 'O''K' becomes O'K, and key names match regardless of
  // case.
  EXPECT_EQ(f.btnOK->text(), QStringLiteral("O'K"));
  EXPECT_EQ(f.lblName->text(), QStringLiteral("Name (any case):"));
  EXPECT_EQ(f.lblHiddenText->text(), QStringLiteral("Versteckt"));
  EXPECT_EQ(f.gbOptions->title(), QStringLiteral("Optionen"));
  EXPECT_EQ(f.actCancel->text(), QStringLiteral("Aktion"));
  EXPECT_EQ(f.mnuFile->title(), QStringLiteral("Datei"));
  EXPECT_EQ(f.mnuCancel->text(), QStringLiteral("Eintrag"));
  EXPECT_EQ(f.edName->text(), QStringLiteral("typed"));  // no Caption: skipped
  // Without frames, a frame's components are out of reach.
  EXPECT_EQ(f.lblInFrame->text(), QStringLiteral("Frame text"));
  EXPECT_EQ(f.lblName2->text(), QStringLiteral("Name:"));
}

TEST(TranslateComponent, FormCaptionIsTakenAsWritten) {
  TTestDir dir;
  TTestForm f;
  TranslateComponent(f.Form.get(), LangFile(dir, "[S]\r\n@='Quoted'\r\n"), QStringLiteral("S"), false,
                     QStringLiteral("Caption"));
  // The "@" value is used as written, apostrophes and all, unlike component captions.
  EXPECT_EQ(f.Form->windowTitle(), QStringLiteral("'Quoted'"));
}

TEST(TranslateComponent, FramesIncludedReachTheirComponentsByName) {
  TTestDir dir;
  TTestForm f;
  const TMemIniFile ini = LangFile(dir,
                                   "[S]\r\n"
                                   "lblInFrame=Im Rahmen\r\n"
                                   "lblName=Name:=\r\n");
  // Only the first = splits key from value, so lblName gets "Name:=".
  TranslateComponent(f.Form.get(), ini, QStringLiteral("S"), true, QStringLiteral("Caption"));
  EXPECT_EQ(f.lblInFrame->text(), QStringLiteral("Im Rahmen"));
  // The same name on the form and in the frame: both get the text.
  EXPECT_EQ(f.lblName->text(), QStringLiteral("Name:="));
  EXPECT_EQ(f.lblName2->text(), QStringLiteral("Name:="));
}

TEST(TranslateComponent, TranslationStringsReachControlsActionsAndMenuItems) {
  TTestDir dir;
  const QByteArray text = "[TranslationStrings]\r\nCancel=Abbrechen\r\nFile=Datei\r\nEmpty=\r\n";
  // Each pass builds a new form, so both flag values start from the same texts.
  for (bool frames : {false, true}) {
    TTestForm f;
    f.btnOK->setText(QStringLiteral("Empty"));
    // The named section does not exist, so every change comes from [TranslationStrings], matched
    // against each component's current text.
    TranslateComponent(f.Form.get(), LangFile(dir, text), QStringLiteral("Missing.Captions"), frames,
                       QStringLiteral("Caption"));
    EXPECT_EQ(f.btnCancel->text(), QStringLiteral("Abbrechen"));
    EXPECT_EQ(f.lblHiddenText->text(), QStringLiteral("Abbrechen"));
    EXPECT_EQ(f.actCancel->text(), QStringLiteral("Abbrechen"));
    EXPECT_EQ(f.mnuCancel->text(), QStringLiteral("Abbrechen"));
    EXPECT_EQ(f.mnuFile->title(), QStringLiteral("Datei"));
    EXPECT_EQ(f.btnOK->text(), QStringLiteral("Empty"));  // an empty translation is none
    EXPECT_EQ(f.lblName->text(), QStringLiteral("Name:"));
    // The title "Test form" and the text "Name:" match no key, so both stay.
    EXPECT_EQ(f.Form->windowTitle(), QStringLiteral("Test form"));
    EXPECT_EQ(f.btnFrameCancel->text(), frames ? QStringLiteral("Abbrechen") : QStringLiteral("Cancel"))
        << "frames " << frames;
  }
}

TEST(TranslateComponent, MissingSectionOrPropertyChangesNothing) {
  TTestDir dir;
  TTestForm f;
  const TMemIniFile ini = LangFile(dir, "[S]\r\nbtnOK=Gut\r\n@=Titel\r\n");
  // A missing section changes nothing, and with property "Hint" the Caption of btnOK is left
  // alone.
  TranslateComponent(f.Form.get(), ini, QStringLiteral("Other"), true, QStringLiteral("Caption"));
  TranslateComponent(f.Form.get(), ini, QStringLiteral("S"), true, QStringLiteral("Hint"));
  EXPECT_EQ(f.btnOK->text(), QStringLiteral("OK"));
  // "@" is the form's caption whatever the property.
  EXPECT_EQ(f.Form->windowTitle(), QStringLiteral("Titel"));
}

TEST(TranslateForm, ReadsTheProgramsOwnFileAndTheTagListSection) {
  TLangFolder prog(QStringLiteral("De"));
  // Form sections come from the file set with SetLanguageFileName, here lang_b.ini, while the
  // tag-list section comes from lang.ini; both files lie in the De folder.
  SetLanguageFileName(QStringLiteral("lang_b.ini"));
  prog.PutLangFile(QStringLiteral("lang_b.ini"),
                   "[TestForm.Captions]\r\nbtnOK=Gut\r\nlblInFrame=Rahmen\r\n");
  prog.PutLangFile(QStringLiteral("lang.ini"), "[TagsList.Captions]\r\nbtnCancel=Schliessen\r\n");
  TTestForm f;
  // Frames are included, so lblInFrame inside frmPanel is reached too.
  TranslateForm(f.Form.get(), QStringLiteral("TestForm.Captions"), true);
  EXPECT_EQ(f.btnOK->text(), QStringLiteral("Gut"));
  EXPECT_EQ(f.lblInFrame->text(), QStringLiteral("Rahmen"));
  TranslateTagsListForm(f.Form.get());
  EXPECT_EQ(f.btnCancel->text(), QStringLiteral("Schliessen"));
  // Reset because the language file name is global.
  SetLanguageFileName(QString());
}

TEST(TranslateForm, MissingLanguageFileChangesNothing) {
  TLangFolder prog(QStringLiteral("De"));
  SetLanguageFileName(QStringLiteral("lang_b.ini"));
  TTestForm f;
  // With no language file written, both calls leave the texts and the title as built.
  TranslateForm(f.Form.get(), QStringLiteral("TestForm.Captions"), true);
  TranslateTagsListForm(f.Form.get());
  EXPECT_EQ(f.btnOK->text(), QStringLiteral("OK"));
  EXPECT_EQ(f.Form->windowTitle(), QStringLiteral("Test form"));
  SetLanguageFileName(QString());
}

}  // namespace
