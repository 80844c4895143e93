#pragma once

// Clipsmith's command line and the file-name record its partner sends.
//
//   clipsmith <file> [--profile=<profile file>] [--handle=<partner window>]

#include <QString>
#include <QStringList>
#include <cstdint>

#include "platform/winmsg/winmsg.h"

/// What the command line asks for.
struct TClipsmithArgs {
  QString FileName;            // argument 1, whatever it looks like; may be empty
  QString ProfileFile;         // "--profile="; empty: the last profile
  HWND Partner = 0;            // |"--handle="|; 0: none (also for a value that is no number)
  bool CentreOnPartner = false;  // the value was positive: place the window on the partner's monitor
};

/// arguments as QCoreApplication::arguments() gives them (the program
/// first). Switches are case-sensitive prefixes, looked for from the second
/// argument on; a later one wins. A profile name keeps at most 500
/// characters; a handle beyond the window range gives no partner.
[[nodiscard]] TClipsmithArgs ParseClipsmithArguments(const QStringList& arguments);

/// The file name of a COPYDATA_TOOL_OPEN record: exactly sizeof
/// TOpenTrackData bytes, the name up to its first zero (all 1025
/// characters without one). False for any other kind or size, or an empty
/// name.
[[nodiscard]] bool DecodeOpenTrackData(const TCopyData& data, QString& fileName);
