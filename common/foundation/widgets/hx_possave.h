#pragma once

#include <QObject>
#include <QString>

class QWidget;

/// Remembers a window's place and size in windowpos.ini (data folder), one
/// section per window named by Key: "X", "Y", "W", "H" and "S" (W = H = 0
/// and S = 1 for a maximized window). The file is shared with the host and
/// the other programs, so every write goes through TIniFile, which changes
/// single keys under the file's lock.
///
/// Owned by its form (QObject parent). The form sets IniFileName when it is
/// created, calls RestorePos when it is shown and SavePos when it closes.
/// Main thread only.
class THxPosSave : public QObject {
  Q_OBJECT
public:
  /// form is the owner and the window that is placed.
  explicit THxPosSave(QWidget* form);

  QString IniFileName;  // the windowpos.ini path
  QString Key;          // section name, one per window

  /// Reads the section (the form's own geometry for missing values) and
  /// places the form: maximized when S = 1, else at X, Y with W x H. A
  /// damaged size (W or H not above 0) keeps the form's designed size.
  /// From then on SavePos may write.
  void RestorePos();
  /// Writes the form's geometry, only after a RestorePos and with an
  /// IniFileName: a window never restored never overwrites its saved place.
  /// Write errors are dropped (a lost position must not stop a close).
  void SavePos();
  bool MayWrite() const noexcept { return FMayWrite; }

private:
  QWidget* FForm;
  bool FMayWrite = false;
};
