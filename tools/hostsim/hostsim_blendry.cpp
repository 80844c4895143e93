/*
 * Starts the program named after "--blendry" as a child process. The child gets the absolute paths
 * of two or three "--file" arguments, the host window's handle and the words of "--options". The
 * Qt event loop ends when the child finishes.
 */
#include "hostsim_blendry.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <cstdio>

bool StartBlendryFromArguments(const QStringList& args, HWND host) {
  const qsizetype at = args.indexOf(QStringLiteral("--blendry"));
  if (at < 0) return true;
  if (at + 1 >= args.size()) {
    std::fprintf(stderr, "hostsim: --blendry needs the program\n");
    return false;
  }
  QStringList files;
  QString options;
  // Each flag takes the argument after it. "--file" may repeat and its paths are collected in
  // order, while a repeated "--options" keeps only its last text.
  for (qsizetype i = 0; i + 1 < args.size(); ++i) {
    if (args.at(i) == QLatin1String("--file")) files << QFileInfo(args.at(i + 1)).absoluteFilePath();
    if (args.at(i) == QLatin1String("--options")) options = args.at(i + 1);
  }
  if (files.size() < 2 || files.size() > 3) {
    std::fprintf(stderr, "hostsim: --blendry needs two or three --file\n");
    return false;
  }
  QStringList blendryArgs;
  // Files a and b become "-fn0=" and "-fn1=", each followed by its absolute path.
  for (qsizetype i = 0; i < files.size(); ++i) blendryArgs << QStringLiteral("-fn%1=%2").arg(i).arg(files.at(i));
  blendryArgs << QStringLiteral("-handle=%1").arg(host);
  blendryArgs << options.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  auto* blendry = new QProcess(QCoreApplication::instance());
  blendry->setProcessChannelMode(QProcess::ForwardedChannels);
  QObject::connect(blendry, &QProcess::finished, QCoreApplication::instance(), &QCoreApplication::quit);
  blendry->start(args.at(at + 1), blendryArgs);
  if (!blendry->waitForStarted()) {
    std::fprintf(stderr, "hostsim: cannot start %s\n", qUtf8Printable(args.at(at + 1)));
    return false;
  }
  return true;
}
