/*
 * Builds the "Fillers" dialog: a source field that the "..." button's menu fills with a folder or
 * playlist through the shared pickers from frm_tracklist, a spin box for the most time to fill,
 * two check boxes, and help, OK and Cancel buttons. OK only accepts and checks nothing, so the
 * owner reads the controls afterwards. On the first show the dialog is translated from
 * "SweeperFrm.Captions" and given the default form font.
 */
#include "frm_sweepers.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "foundation/com_lang.h"
#include "foundation/hx_utils.h"
#include "frm_tracklist.h"

TFillersFrm::TFillersFrm(QWidget* parent) : TFormEx(QStringLiteral("SweeperFrm"), parent) {
  setWindowTitle(QStringLiteral("Fillers"));
  // Every control, plain labels included, gets an object name, so each one can be found by name
  // from the form.
  const auto label = [this](const char* name, const QString& text) {
    auto* l = new QLabel(text, this);
    l->setObjectName(QString::fromLatin1(name));
    return l;
  };
  const auto button = [this](const char* name, const QString& text) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(QString::fromLatin1(name));
    // With auto-default off, focusing this button does not make it the dialog's default, so Enter
    // still reaches OK.
    b->setAutoDefault(false);
    return b;
  };
  QLabel* lbFillers = label("lbFillers", QStringLiteral("Folder with fillers:"));
  edFillers = new QLineEdit(this);
  edFillers->setObjectName(QStringLiteral("edFillers"));
  edFillers->setMinimumWidth(ScaleDPI(300));
  lbFillers->setBuddy(edFillers);
  btSource = SmallButton(this, "btSource", QStringLiteral("..."));
  pmSource = new QMenu(this);
  pmSource->setObjectName(QStringLiteral("pmSource"));
  QAction* folder = pmSource->addAction(QStringLiteral("Select folder..."));
  folder->setObjectName(QStringLiteral("miSelectFolder"));
  QAction* playlist = pmSource->addAction(QStringLiteral("Select playlist..."));
  playlist->setObjectName(QStringLiteral("miSelectPlaylist"));
  uMaxAmount = new QSpinBox(this);
  uMaxAmount->setObjectName(QStringLiteral("uMaxAmount"));
  // Seconds, so at most 1800 s, which is 30 minutes.
  uMaxAmount->setRange(0, 1800);
  chRecurse = new QCheckBox(QStringLiteral("Include subfolders"), this);
  chRecurse->setObjectName(QStringLiteral("chRecurse"));
  chAllowMax = new QCheckBox(QStringLiteral("Allow inserting a sweeper instead of two or more tracks"), this);
  chAllowMax->setObjectName(QStringLiteral("chAllowMax"));
  btRepeatProtection = button("btRepeatProtection", QStringLiteral("Repeat protection..."));
  // The host's own fillers use repeat protection; Spotwell's do not.
  btRepeatProtection->hide();
  btHelp = SmallButton(this, "btHelp", QStringLiteral("?"));

  auto* root = new QVBoxLayout(this);
  root->addWidget(lbFillers);
  auto* source = new QHBoxLayout;
  source->addWidget(edFillers, 1);
  source->addWidget(btSource);
  root->addLayout(source);
  root->addWidget(chRecurse);
  auto* form = new QFormLayout;
  auto* amount = new QHBoxLayout;
  amount->addWidget(uMaxAmount);
  amount->addWidget(label("lbSec", QStringLiteral("sec")));
  amount->addStretch();
  form->addRow(label("lbMaxAmount", QStringLiteral("Maximum time to fill:")), amount);
  root->addLayout(form);
  root->addWidget(chAllowMax);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(btHelp);
  bottom->addWidget(btRepeatProtection);
  QDialogButtonBox* buttons = CreateOkCancelButtons(this, btOK, btCancel);
  bottom->addWidget(buttons, 1);
  root->addLayout(bottom);
  // Unlike TfrmAddTrackList, accepted goes straight to accept, so an empty source closes the
  // dialog too.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  // The menu opens at the button's lower left corner, because (0, height) maps to the point just
  // below it.
  connect(btSource, &QPushButton::clicked, this,
          [this] { pmSource->popup(btSource->mapToGlobal(QPoint(0, btSource->height()))); });
  // The folder picker starts from what the field holds, and the field changes only when a folder
  // is chosen.
  connect(folder, &QAction::triggered, this, [this] { PickFolderInto(edFillers); });
  connect(playlist, &QAction::triggered, this, [this] { PickPlaylistInto(this, edFillers); });
  connect(btHelp, &QPushButton::clicked, this,
          [] { ShowHelpTopic(GetHelpFile() + QStringLiteral("::/sweepers.htm")); });
}

void TFillersFrm::showEvent(QShowEvent* event) {
  // The guard makes translation and font setup run once per dialog, on its first show, and not
  // again when it is shown later.
  if (!FShown) {
    FShown = true;
    PrepareRuleDialog(this, QStringLiteral("SweeperFrm.Captions"));
  }
  TFormEx::showEvent(event);
}
