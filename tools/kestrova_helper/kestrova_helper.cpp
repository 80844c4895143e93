// The tag helper: serves the tag library's calls to the program that
// started it (see helper_server.h), with the library loaded from its own
// folder.
//
//   kestrova_helper --info <window handle of the program's hidden window>
#include <QCoreApplication>
#include <QDir>
#include <array>
#include <cstdio>

#include "kestrova_helper/helper_server.h"
#include "platform/track_lock.h"
#include "platform/utf16_text.h"
#include "store/Tagger.h"
#include "store/TaggerExternal.h"
#include "store/kv_helper.h"
#include "store/kv_pipes.h"

namespace {

BSTR AllocBstr(const QString& s) {
  return SysAllocStringLen(reinterpret_cast<const char16_t*>(s.utf16()), uint32_t(s.size()));
}

/// The strings of one library call; all freed whatever the result.
struct TSlots {
  ~TSlots() {
    for (BSTR s : S) SysFreeString(s);
  }
  std::array<BSTR, 16> S{};
};

QByteArray ReadTag(TTagLibLoader& lib, const QString& fileName, bool picture) {
  if (!lib.ReadTag) return {};
  TSlots s;
  enum { sPic, sArtist, sAlbum, sTitle, sGenre, sComment, sRgT, sRgA, sPub, sAlbArt, sLyrics, sComp, sCopy, sBpm, sFn };
  s.S[sFn] = AllocBstr(fileName);
  uint32_t year = 0, track = 0;
  const TTaggerData data{picture ? -1 : 0, &s.S[sPic],  &s.S[sArtist], &s.S[sAlbum],  &s.S[sTitle], &s.S[sGenre],
                         &s.S[sComment],   &year,       &track,        &s.S[sRgT],    &s.S[sRgA],   &s.S[sPub],
                         &s.S[sAlbArt],    &s.S[sLyrics], &s.S[sComp], &s.S[sCopy],   &s.S[sBpm]};
  if (lib.ReadTag(s.S[sFn], data) != 0) return {};
  QByteArray out;
  for (int i : {sArtist, sAlbum, sTitle, sGenre, sComment}) AppendTextRecord(out, BstrText(s.S[size_t(i)]));
  AppendTextRecord(out, QString::number(year));
  AppendTextRecord(out, BstrText(s.S[sRgT]));
  AppendTextRecord(out, BstrText(s.S[sRgA]));
  AppendTextRecord(out, QString::number(track));
  for (int i : {sPub, sAlbArt, sLyrics, sComp, sCopy, sBpm}) AppendTextRecord(out, BstrText(s.S[size_t(i)]));
  const BSTR pic = picture ? s.S[sPic] : nullptr;
  AppendRecord(out, QByteArray(reinterpret_cast<const char*>(pic), qsizetype(SysStringByteLen(pic))));
  return out;
}

QByteArray WriteTag(TTagLibLoader& lib, const QStringList& f) {
  if (!lib.WriteTag) return {};
  TSlots s;
  for (int i = 0; i < kWriteRequestRecords; ++i) s.S[size_t(i)] = AllocBstr(f[i]);
  // An empty number was not given: leave it as it is in the file.
  uint32_t year = f[6].toUInt(), track = f[7].toUInt();
  const TTaggerData data{0,         nullptr,   &s.S[1],  &s.S[2],  &s.S[3],  &s.S[4],  &s.S[5],
                         f[6].isEmpty() ? nullptr : &year, f[7].isEmpty() ? nullptr : &track,
                         nullptr,   nullptr,   &s.S[8],  &s.S[9],  nullptr,  &s.S[10], &s.S[11], nullptr};
  const int32_t result = lib.WriteTag(s.S[0], data);
  if (result != 0) return {};
  QByteArray out;
  AppendTextRecord(out, QString::number(result));
  return out;
}

QByteArray ReadProperties(TTagLibLoader& lib, const QString& fileName) {
  if (!lib.ReadAudioProperties) return {};
  TSlots s;
  s.S[0] = AllocBstr(fileName);
  int32_t v[4] = {};
  if (lib.ReadAudioProperties(s.S[0], &v[0], &v[1], &v[2], &v[3]) != 0) return {};
  QByteArray out;
  for (int32_t x : v) AppendTextRecord(out, QString::number(x));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // The program that sends a call holds its track until the reply: the
  // library here would wait for its own caller.
  SetTrackLocksHeldByRequester();
  TTagLibLoader lib(QDir(TagLibFolder()).filePath(QLatin1String(kTagLibFileName)));
  // A failed call answers with an empty reply, which the program takes as
  // a failure of that request.
  THelperServer server([&lib](uint64_t command, const QStringList& f) -> std::optional<QByteArray> {
    switch (command) {
      case hcReadTag: return ReadTag(lib, f[0], false);
      case hcReadTagPicture: return ReadTag(lib, f[0], true);
      case hcWriteTag: return WriteTag(lib, f);
      case hcReadProperties: return ReadProperties(lib, f[0]);
      default: return QByteArray();
    }
  });
  QString error;
  if (!server.Start(app.arguments(), error)) {
    std::fprintf(stderr, "kestrova_helper: %s\n", error.toLocal8Bit().constData());
    return 1;
  }
  return app.exec();
}
