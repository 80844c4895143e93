#pragma once

// The substitute host opening the transition editor on a few files, as the
// host does from its playlist: hostsim's "--blendry" options.

#include <QStringList>

#include "platform/winmsg/winmsg.h"

/// With "--blendry <program>" among the arguments: starts it on the files of
/// each "--file <path>" (two or three), with "-handle=" host and the words of
/// "--options <text>", and quits the application when it ends. False
/// (with a line on standard error) when the arguments ask for it wrongly or
/// it does not start; true when it started or was not asked for.
bool StartBlendryFromArguments(const QStringList& args, HWND host);
