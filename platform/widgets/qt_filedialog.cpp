/*
 * Shows Qt's own (non-native) file dialog with icons and type names worked out from each file's
 * name alone. TNameOnlyIconProvider maps a regular file's extension to a MIME type, then to a
 * theme icon and a description. The provider is one object shared by every TFileDialog and by any
 * QFileSystemModel given to UseNameOnlyIcons. TFileDialog keeps DontUseNativeDialog on through its
 * setters, so the provider stays in use.
 */
#include "platform/widgets/qt_filedialog.h"

#include <QFileInfo>
#include <QFileSystemModel>
#include <QIcon>
#include <QMimeDatabase>
#include <QMimeType>

namespace {

QMimeType TypeByName(const QFileInfo& info) {
  // A string and MatchExtension: the database never touches the disk.
  return QMimeDatabase().mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
}

}  // namespace

QIcon TNameOnlyIconProvider::icon(const QFileInfo& info) const {
  // Folders and other non-files keep the base provider's icon; only regular files are judged by
  // name.
  if (!info.isFile()) return QFileIconProvider::icon(info);
  const QMimeType type = TypeByName(info);
  QIcon found = QIcon::fromTheme(type.iconName());
  if (found.isNull()) found = QIcon::fromTheme(type.genericIconName());
  // The type's own theme icon is tried first, then its generic one, then the base provider's plain
  // File icon.
  return found.isNull() ? icon(File) : found;
}

QString TNameOnlyIconProvider::type(const QFileInfo& info) const {
  if (!info.isFile()) return QFileIconProvider::type(info);
  const QMimeType type = TypeByName(info);
  // A type with no description shows its MIME name instead.
  return type.comment().isEmpty() ? type.name() : type.comment();
}

TNameOnlyIconProvider* TNameOnlyIconProvider::Instance() {
  // Never freed, so it outlives every dialog and model that points at it.
  static auto* provider = new TNameOnlyIconProvider;
  return provider;
}

TFileDialog::TFileDialog(QWidget* parent, const QString& caption, const QString& directory, const QString& filter)
    : QFileDialog(parent, caption, directory, filter) {
  QFileDialog::setOption(DontUseNativeDialog, true);
  setIconProvider(TNameOnlyIconProvider::Instance());
}

void TFileDialog::setOption(Option option, bool on) {
  // Clearing DontUseNativeDialog sets it instead; every other option passes through unchanged.
  QFileDialog::setOption(option, on || option == DontUseNativeDialog);
}

void TFileDialog::setOptions(Options options) { QFileDialog::setOptions(options | DontUseNativeDialog); }

QString TFileDialog::GetOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                                     const QString& filter) {
  TFileDialog dialog(parent, caption, dir, filter);
  dialog.setFileMode(ExistingFile);
  // A cancelled dialog, or one with nothing selected, gives an empty string.
  return dialog.exec() == Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first() : QString();
}

QStringList TFileDialog::GetOpenFileNames(QWidget* parent, const QString& caption, const QString& dir,
                                          const QString& filter) {
  TFileDialog dialog(parent, caption, dir, filter);
  dialog.setFileMode(ExistingFiles);
  return dialog.exec() == Accepted ? dialog.selectedFiles() : QStringList();
}

QString TFileDialog::GetExistingDirectory(QWidget* parent, const QString& caption, const QString& dir) {
  TFileDialog dialog(parent, caption, dir);
  dialog.setFileMode(Directory);
  dialog.setOption(ShowDirsOnly, true);
  return dialog.exec() == Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first() : QString();
}

void UseNameOnlyIcons(QFileSystemModel& model) { model.setIconProvider(TNameOnlyIconProvider::Instance()); }
