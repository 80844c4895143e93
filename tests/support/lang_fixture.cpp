/*
 * Points the process-wide program folder and language source at a temporary folder for the
 * object's life. The destructor restores the previous folder and resets LangStrings() to the
 * built-in table, so strings loaded from test files do not reach later tests.
 */
#include "support/lang_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

#include "foundation/com_lang.h"
#include "foundation/com_paths.h"

TLangFolder::TLangFolder(const QString& language)
    : FProgram(FDir.File(QStringLiteral("prog/"))), FLanguage(language), FOldProgram(ProgramFolder()) {
  QDir().mkpath(FProgram + QStringLiteral("Lang/") + language);
  SetProgramFolder(FProgram);
  SetLangDirSource([language] { return language; });
}

TLangFolder::~TLangFolder() {
  SetLangDirSource({});
  SetProgramFolder(FOldProgram);
  LangStrings() = BuiltInLangStrings();
}

QString TLangFolder::Put(const QString& relativePath, const QByteArray& bytes) const {
  const QString path = FProgram + relativePath;
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
    throw std::runtime_error("cannot write test file");
  return path;
}

QString TLangFolder::PutLangFile(const QString& name, const QByteArray& bytes) const {
  return Put(QStringLiteral("Lang/%1/%2").arg(FLanguage, name), bytes);
}
