#pragma once

#include <QFileDialog>
#include <QFileIconProvider>
#include <QString>
#include <QStringList>

class QFileSystemModel;

/// Icons and type texts of files taken from their names alone. Qt's own
/// provider reads the first bytes of a file whose name does not settle its
/// type, and closing that read drops every POSIX lock this process holds on
/// the file: a track database open in the process loses its locks, and
/// another program may then delete its log under it (see TSqliteConnection).
/// Folders and drives keep the standard icons, which need no file opened.
/// Thread-safe: file models call it from their gatherer threads.
class TNameOnlyIconProvider : public QFileIconProvider {
public:
  using QFileIconProvider::icon;
  QIcon icon(const QFileInfo& info) const override;
  QString type(const QFileInfo& info) const override;

  /// The process's provider, for every file dialog and file model. Never
  /// freed: a model's gatherer thread may still ask it while the program
  /// ends.
  static TNameOnlyIconProvider* Instance();
};

/// Every file and folder dialog of the programs: Qt's own dialog, since a
/// platform dialog may run inside this process and open the files it lists,
/// with the names-only icon provider. Main thread.
class TFileDialog : public QFileDialog {
public:
  explicit TFileDialog(QWidget* parent = nullptr, const QString& caption = QString(),
                       const QString& directory = QString(), const QString& filter = QString());

  /// Keep DontUseNativeDialog whatever the caller sets.
  void setOption(Option option, bool on = true);
  void setOptions(Options options);

  /// As QFileDialog's static functions: dir is the folder to start in, or a
  /// file there to select. Empty when cancelled.
  [[nodiscard]] static QString GetOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                                               const QString& filter);
  [[nodiscard]] static QStringList GetOpenFileNames(QWidget* parent, const QString& caption, const QString& dir,
                                                    const QString& filter);
  [[nodiscard]] static QString GetExistingDirectory(QWidget* parent, const QString& caption, const QString& dir);
};

/// Gives a file model shown outside a TFileDialog (a completer's) the
/// names-only icon provider.
void UseNameOnlyIcons(QFileSystemModel& model);
