/*
 * Backs TTestDir: construction throws when the temporary folder cannot be made, and Write throws
 * when it cannot open the file or writes short, while Read returns an empty array for an
 * unreadable file.
 */
#include "support/temp_dir.h"

#include <QFile>
#include <stdexcept>

TTestDir::TTestDir() {
  if (!FDir.isValid()) throw std::runtime_error("cannot create a temporary folder");
}

QString TTestDir::Write(const QString& name, const QByteArray& bytes) const {
  const QString path = File(name);
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
    throw std::runtime_error("cannot write test file");
  return path;
}

QByteArray TTestDir::Read(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}
