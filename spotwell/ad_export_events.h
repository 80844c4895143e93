#pragma once

// The events file that tells the host's scheduler when to play which block
// playlist, and the message that makes the host read it. Spotwell only
// writes the events; how the host runs them is its own business, so the
// sections, keys, their order and the value forms here are what the host
// relies on and must not change.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>

#include "foundation/hx_errors.h"
#include "platform/winmsg/winmsg.h"
#include "platform/winmsg/winmsg_messages.h"

class TMemIniFile;
class TSpotwellIni;
struct TAdContext;

/// The longest events-file path the TEventsFileData record can carry
/// (COPYDATA_EVENTS_FILE): its last character place keeps the terminating zero.
inline constexpr int kEventsFileMaxPathChars = int(sizeof(TEventsFileData::Path) / sizeof(char16_t)) - 1;

/// A notification that cannot be sent as it is (a path the record cannot
/// hold). Sending a cut path would name another file.
HX_DECLARE_ERROR(EEventsNotifyError, Exception);

/// The hidden window that only exists to give a sent message its sender.
/// Its window procedure leaves every message to the default handling.
/// Created and destroyed on the thread that sends.
class TWindowMessages {
public:
  TWindowMessages();
  ~TWindowMessages();
  TWindowMessages(const TWindowMessages&) = delete;
  TWindowMessages& operator=(const TWindowMessages&) = delete;

  [[nodiscard]] HWND Wnd() const noexcept;

private:
  std::unique_ptr<TWinMsgEndpoint> FEndpoint;
};

/// WorkFolder with a trailing "/" + "Events.sdl".
[[nodiscard]] QString GetEventsFilePath(const TSpotwellIni& settings);

/// Writes section "event" + blockIndex for one block whose playlist was
/// written into the in-memory events file, and logs "Scheduled event
/// created" through context. day is 1 (Sunday) .. 7, hour 0..23, minute
/// 0..59; the start second is the profile's Second. eventsFile is the
/// in-memory GetEventsFilePath, opened as UTF-8. Throws EConvertError for
/// a time that does not exist (the export reports it as its error). CR and
/// LF in any value are dropped: they would add keys to a file the host runs.
void CreateEventFromBlock(const TSpotwellIni& settings, int blockIndex, int day, int hour, int minute,
                          const QString& playlistFile, TMemIniFile& eventsFile, const TAdContext& context);

/// Opens GetEventsFilePath as UTF-8, keeping the sections already there,
/// writes section "event_ads_update" and saves the file. Throws the INI
/// writer's error when the file cannot be written.
void WriteUpdateEvent(const TSpotwellIni& settings);

/// The TEventsFileData bytes for eventsPath (kEventsFileMaxPathChars at most). Throws EEventsNotifyError for
/// a path longer than kEventsFileMaxPathChars.
[[nodiscard]] QByteArray BuildEventsFileData(const QString& eventsPath, bool replace);

/// How long NotifyHost waits for the host: it only reads the file on its
/// window thread, so a host that takes longer is hung or busy.
inline constexpr uint32_t kNotifyTimeoutMs = 10000;

/// Sends COPYDATA_EVENTS_FILE for eventsPath to HostWindow(), waiting up to
/// timeoutMs for the host; replace says the events replace all Spotwell sent
/// before. True when the host took the message; with HostWindow() 0 nothing
/// is sent, nothing is reported and the result is false. Throws
/// EEventsNotifyError, with the reason, when the host was not told: a path
/// the record cannot hold (nothing is sent), a host window that is gone, or
/// no answer in time. Any thread.
bool NotifyHost(const QString& eventsPath, bool replace, uint32_t timeoutMs = kNotifyTimeoutMs);
