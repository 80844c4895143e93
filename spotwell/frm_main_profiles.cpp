// The main window's week grid wiring and its profile commands.

#include <QDir>
#include <QItemSelectionModel>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "ad_export.h"
#include "ad_grid_view.h"
#include "ad_settings.h"
#include "ads_list.h"
#include "foundation/com_paths.h"
#include "foundation/hx_msgbox.h"
#include "foundation/widgets/frm_myinputquery.h"
#include "frm_main.h"
#include "kv_preset.h"
#include "platform/msgbox.h"

namespace frm_main_profiles {

bool SameFile(const QString& a, const QString& b) {
  return QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

}  // namespace frm_main_profiles

void TAdsMainFrm::ConnectGrid() {
  connect(SG, &TWeekGridView::MarksEdited, this, [this] {
    Changed();
    tmrSaveAds->start();
  });
  connect(SG, &TWeekGridView::AllMarksEdited, this, [this] { SaveSettings(false); });
  // Not saved, but changed: the cache must not keep the old marks, and the
  // close asks about an export.
  connect(SG, &TWeekGridView::MarksReplaced, this, &TAdsMainFrm::Changed);
  connect(SG, &TWeekGridView::CountingBusy, aiTrackCount, &QWidget::setVisible);
  connect(SG, &TWeekGridView::HoverCaptionChanged, Label4, &QLabel::setText);
  connect(Button5, &QPushButton::clicked, this,
          [this] { SG->GridMenu()->popup(Button5->mapToGlobal(QPoint(0, Button5->height()))); });

  // The block preview, its prelisten and "Test all blocks" work on the
  // grid's current cell; the grid counts again when the list changed.
  FAdsList->SetBlockCellSource([this](TBlockCell& cell) {
    const QModelIndex index = SG->currentIndex();
    if (!index.isValid()) return false;
    const int col = index.column() + 1, row = index.row() + 1;
    if (!SG->Grid().IsDataCell(col, row)) return false;
    const TCellData& data = SG->Grid().Cell(col, row);
    cell.Day = data.D;
    cell.Hour = data.H;
    cell.Minute = data.M;
    cell.Caption = SG->CellCaption(col, row);
    return true;
  });
  connect(SG, &TWeekGridView::BlockPreviewRequested, FAdsList, &TAdsList::UpdateBlockDisplay);
  connect(SG->selectionModel(), &QItemSelectionModel::currentChanged, FAdsList,
          [this] { FAdsList->UpdateBlockDisplay(); });
  connect(FAdsList, &TAdsList::ListRebuilt, SG, &TWeekGridView::ResetCounts);
  connect(FAdsList, &TAdsList::WarningsChanged, this, [this] {
    TWeekGrid& grid = SG->Grid();
    for (int col = 1; col < grid.ColCount(); ++col)
      for (int row = 1; row < grid.RowCount(); ++row) {
        TCellData& data = grid.Cell(col, row);
        data.Warning = 0;
        for (const TBlockWarning& w : FAdsList->BlockWarnings())
          if (w.Day == data.D && w.Hour == data.H && w.Minute == data.M) data.Warning = w.Warnings;
      }
    SG->SetShowWarnings(FAdsList->ShowWarnings());
  });
}

// ---------------------------------------------------------------------------
// Profiles

void TAdsMainFrm::CreateProfileMenus() {
  FPresetManager = new TPresetManager(
      GetProfileFolder(), ProfileExt(), [this](QObject*, const QString& file) { OnLoadProfile(file); }, this,
      FDeleteProfileMenu, FLoadProfileMenu);
  FPresetManager->IncludeDefaultPreset = true;
  FPresetManager->OnBeforeDeletePreset = [](QObject*, bool& allow) {
    allow = MyMessageBox(QStringLiteral("Are you sure?"), QStringLiteral("Delete profile"),
                         MB_YESNO | MB_ICONWARNING) == IDYES;
  };
  FPresetManager->OnDeletePreset = [this](QObject*, const QString& file) { OnDeleteProfile(file); };
  FPresetManager->UpdateMenus();
}

void TAdsMainFrm::ProfileSwitched() {
  MarkAdsChanged();
  ReloadAll();
  if (FPresetManager) FPresetManager->UpdateMenus();
}

void TAdsMainFrm::OnLoadProfile(const QString& fileName) {
  // A profile that could not be read is left as it is on disk.
  TSettingsComponent::TReadResult read;
  if (!LoadProfile(fileName, FProfileReadFailure.isEmpty(), &read)) return;
  FProfileReadFailure.clear();
  ProfileSwitched();
  // Told with the window showing what it holds instead.
  JudgeProfileRead(read);
}

void TAdsMainFrm::OnDeleteProfile(const QString& fileName) {
  if (IsDefaultProfile() || !frm_main_profiles::SameFile(fileName, GetSettingsPath())) return;
  // The file is gone already; this switches to the default without saving.
  TSettingsComponent::TReadResult read;
  if (!DeleteProfile(fileName, &read)) return;
  FProfileReadFailure.clear();
  ProfileSwitched();
  JudgeProfileRead(read);
}

void TAdsMainFrm::NewProfileClick() {
  QDir().mkpath(GetProfileFolder());
  QString name;
  if (!ShowRenameDialog(QStringLiteral("New Profile"), name)) return;
  switch (CreateProfile(name, DataFolder(), nullptr, FProfileReadFailure.isEmpty())) {
    case pcCreated:
      break;
    case pcEmptyName:
    case pcInvalidName:
      MyMessageBox(QStringLiteral("\"%1\" can not be the name of a profile.").arg(name), QStringLiteral("Error"),
                   MB_ICONERROR);
      return;
    case pcExists:
      MyMessageBox(QStringLiteral("A profile named \"%1\" exists already.").arg(CleanProfileName(name)),
                   QStringLiteral("Error"), MB_ICONERROR);
      return;
    case pcSaveFailed:  // Save has said why; the new, unsaved profile is current all the same
      break;
  }
  // A new profile holds nothing that could be lost.
  FProfileReadFailure.clear();
  ProfileSwitched();
}
