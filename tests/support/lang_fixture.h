#pragma once

// A program folder with language folders for tests of the language files:
// it becomes ProgramFolder() and the language in use for the object's life;
// the previous program folder, the built-in message table and the default
// language source come back afterwards.
#include <QByteArray>
#include <QString>

#include "support/temp_dir.h"

class TLangFolder {
public:
  /// language: the folder name LangDir() reports while the object lives.
  explicit TLangFolder(const QString& language = QStringLiteral("En"));
  ~TLangFolder();
  TLangFolder(const TLangFolder&) = delete;
  TLangFolder& operator=(const TLangFolder&) = delete;

  /// The program folder, with a trailing "/".
  QString Program() const { return FProgram; }
  /// Writes a file below the program folder (folders made as needed).
  QString Put(const QString& relativePath, const QByteArray& bytes) const;
  /// Writes Lang/<language>/<name>.
  QString PutLangFile(const QString& name, const QByteArray& bytes) const;

private:
  TTestDir FDir;
  QString FProgram;
  QString FLanguage;
  QString FOldProgram;
};
