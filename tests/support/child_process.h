#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>
#include <utility>

#include "platform/winmsg/winmsg.h"

/// Starts program (a peer that prints "handle=<n>" once its window is
/// registered) and waits up to timeoutMs for that line. Returns the handle,
/// 0 when the program did not start or print it. The process ends with the
/// QProcess object.
HWND StartWithHandle(QProcess& process, const QString& program, const QStringList& args = {},
                     int timeoutMs = 10000);

/// Runs body in a forked child, handing it the write end of a pipe, and
/// waits for the child. Returns its wait status (-1 when it could not be
/// started) and what it wrote. The child ends with exit code 0 when body
/// returns. No database connection or thread may be in use across the fork.
std::pair<int, QByteArray> RunForked(const std::function<void(int fd)>& body);
/// Writes line and a line break to fd (for RunForked's children).
void WriteLine(int fd, const QString& line);

/// The program folder the build lays out (the programs, their helpers,
/// Templates, the language and plug-in folders), with a trailing "/".
QString BuiltProgramFolder();

/// Makes folder a program folder of its own: a link to every entry of the
/// built one, so that a uid.ini or settings written there stay out of the
/// build. False, with the reason in error, when a link cannot be made.
bool LinkProgramFolder(const QString& folder, QString* error = nullptr);
