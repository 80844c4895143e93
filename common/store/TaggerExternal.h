#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "store/Tagger.h"
#include "store/kv_helper.h"
#include "store/kv_pipes.h"

/// The fields of a tag reply (command 1 or 9), in the order of the records.
struct THelperTagReply {
  enum : size_t {
    rArtist, rAlbum, rTitle, rGenre, rComment, rYear, rReplayGainT, rReplayGainA, rTrackNumber,
    rPublisher, rAlbumArtist, rLyrics, rComposer, rCopyright, rBpm, rTextCount
  };
  std::array<QString, rTextCount> Texts;  // year and track number as their text
  uint32_t Year = 0;                      // 0 when the text is not a number
  uint32_t TrackNumber = 0;
  QByteArray Picture;                     // raw; empty without one
};
inline constexpr int kTagReplyRecords = 16;
inline constexpr int kWriteRequestRecords = 12;
inline constexpr int kWriteReplyRecords = 1;
inline constexpr int kPropertiesReplyRecords = 4;

/// A tag reply of exactly 16 well-formed records; false otherwise, with
/// reply untouched.
[[nodiscard]] bool ParseTagReply(const QByteArray& data, THelperTagReply& reply);
/// An audio-properties reply of exactly 4 records: length, bitrate, sample
/// rate, channels (0 for a text that is not a number).
[[nodiscard]] bool ParsePropertiesReply(const QByteArray& data, std::array<int32_t, 4>& values);
/// A write reply: exactly one record.
[[nodiscard]] bool ParseWriteReply(const QByteArray& data);

/// The tag library served by the helper process instead of loaded into the
/// program. Requests go to the helper's window as WM_COPYDATA, replies come
/// back on the pipe; every request holds the helper-request lock for the
/// whole arm, send and wait sequence, so one reply is in flight at a time.
/// A request that the helper did not take in time, or whose reply did not
/// come in time, ends the helper, so no late reply can ever be taken for a
/// later request.
///
/// Create and destroy on the main thread while no tag call runs (it owns the
/// helper's hidden window). At most one exists at a time: the entry points
/// are plain functions that reach it.
class TTagLibExternal : public TTagLibLoaderBase {
public:
  /// The helper "<TagLibFolder()>/kestrova_helper --info WNDHANDLE".
  TTagLibExternal();
  /// Another helper program and other waits (tests).
  TTagLibExternal(const QStringList& helperCmdLine, const THelperTimings& timings);
  ~TTagLibExternal() override;
  TTagLibExternal(const TTagLibExternal&) = delete;
  TTagLibExternal& operator=(const TTagLibExternal&) = delete;

  [[nodiscard]] THelperProcess& Helper() { return *FHelper; }
  [[nodiscard]] TPipeServer& Pipe() { return *PS; }

  int32_t DoReadTag(BSTR fn, TTaggerData data);
  int32_t DoWriteTag(BSTR fn, TTaggerData data);
  int32_t DoReadAudioProperties(BSTR fn, int32_t* length, int32_t* bitrate, int32_t* samplerate, int32_t* channels);

private:
  /// Arm, send, wait; the reply's bytes, or false.
  bool Request(uint64_t command, const QByteArray& payload, QByteArray& reply);

  std::unique_ptr<THelperProcess> FHelper;
  std::unique_ptr<TPipeServer> PS;
};

/// The lock every helper request holds.
[[nodiscard]] std::mutex& HelperRequestLock();

/// Installs the helper loader as the tag library's external factory, so
/// that InitTagLibLoader uses it when the helper flag is set. Start-up,
/// main thread.
void RegisterTagLibExternal();
