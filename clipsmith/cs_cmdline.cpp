/*
 * Turns Clipsmith's command line into a TClipsmithArgs and pulls the file name out of a partner's
 * open record. ParseClipsmithArguments takes the second argument as the file and scans the
 * arguments after it for the two switches. DecodeOpenTrackData checks the record's kind and exact
 * size before it reads the wide name field.
 */
#include "clipsmith/cs_cmdline.h"

#include <limits>

#include "platform/winmsg/winmsg_messages.h"

namespace cs_cmdline {

constexpr QStringView kProfileSwitch = u"--profile=";
constexpr QStringView kHandleSwitch = u"--handle=";
constexpr qsizetype kMaxProfileName = 500;
constexpr qint64 kMaxHandle = 0x7FFFFFFF;

}  // namespace cs_cmdline

TClipsmithArgs ParseClipsmithArguments(const QStringList& arguments) {
  using namespace cs_cmdline;
  TClipsmithArgs args;
  if (arguments.size() > 1) args.FileName = arguments[1];
  for (qsizetype i = 2; i < arguments.size(); ++i) {
    const QString& a = arguments[i];
    // Each matching argument overwrites the one before, so a later switch wins; mid caps the name
    // at kMaxProfileName characters, so a longer name is cut rather than refused.
    if (a.startsWith(kProfileSwitch)) args.ProfileFile = a.mid(kProfileSwitch.size(), kMaxProfileName);
    if (a.startsWith(kHandleSwitch)) {
      bool ok = false;
      const qint64 value = a.mid(kHandleSwitch.size()).toLongLong(&ok);
      // A number no window can have names no partner, as one that is no number.
      const qint64 magnitude = ok && value != std::numeric_limits<qint64>::min() ? (value < 0 ? -value : value) : 0;
      // The sign only chooses placement: "--handle=-42" and "--handle=42" both give partner 42,
      // and only the positive one sets CentreOnPartner; a value of 0 gives no partner either way.
      args.Partner = magnitude <= kMaxHandle ? HWND(magnitude) : 0;
      args.CentreOnPartner = args.Partner != 0 && value > 0;
    }
  }
  return args;
}

bool DecodeOpenTrackData(const TCopyData& data, QString& fileName) {
  // A record of another kind, or one whose byte count differs from the struct's size at all, is
  // refused before it is read as a TOpenTrackData.
  if (data.DwData != COPYDATA_TOOL_OPEN || data.CbData() != sizeof(TOpenTrackData)) return false;
  const QString name = GetWideField(RecordFromCopyData<TOpenTrackData>(data).FileName);
  if (name.isEmpty()) return false;
  fileName = name;
  return true;
}
