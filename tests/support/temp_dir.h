#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

/// A temporary folder per test, removed with the object.
class TTestDir {
public:
  TTestDir();
  QString Path() const { return FDir.path(); }
  QString File(const QString& name) const { return FDir.filePath(name); }
  /// Writes bytes to a file in the folder and returns its path.
  QString Write(const QString& name, const QByteArray& bytes) const;
  static QByteArray Read(const QString& path);

private:
  QTemporaryDir FDir;
};
