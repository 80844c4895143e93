/*
 * A loader whose entry points forward tag calls to a helper process instead of loading the
 * library. The constructor creates the helper object and a pipe server named after its window,
 * registers itself in GExternal, and points the five entry points at free functions that reach the
 * instance through GExternal. Each request sends a command and payload to the helper window as a
 * copy-data message. If the helper accepts, the reply arrives through the pipe and is split into
 * records and parsed. HelperRequestLock keeps one exchange running at a time.
 * RegisterTagLibExternal installs the factory that InitTagLibLoader calls.
 */
#include "store/TaggerExternal.h"

#include <QDir>
#include <atomic>

#include "foundation/hx_assert.h"
#include "platform/utf16_text.h"

namespace {

// Entry points are plain function pointers without context, so they find the instance here. While
// it is null they return -1.
std::atomic<TTagLibExternal*> GExternal{nullptr};

BSTR AllocBstr(const QString& s) {
  return SysAllocStringLen(reinterpret_cast<const char16_t*>(s.utf16()), uint32_t(s.size()));
}

uint32_t TextToUInt(const QString& s) {
  bool ok = false;
  const uint32_t v = s.toUInt(&ok);
  return ok ? v : 0;
}

/// The request payload of commands 1, 9 and 4: UTF-16 with its zero.
QByteArray FileNamePayload(BSTR fn) {
  // UTF-16 bytes plus a two-byte zero: "a.mp3" gives 10 + 2 = 12 bytes.
  const QString name = BstrText(fn);
  QByteArray out(reinterpret_cast<const char*>(name.utf16()), name.size() * 2);
  out.append(2, '\0');
  return out;
}

int32_t ExtReadTag(BSTR fn, TTaggerData data) {
  TTagLibExternal* e = GExternal.load();
  return e ? e->DoReadTag(fn, data) : -1;
}
int32_t ExtWriteTag(BSTR fn, TTaggerData data) {
  TTagLibExternal* e = GExternal.load();
  return e ? e->DoWriteTag(fn, data) : -1;
}
// Artwork cannot be written through the helper.
int32_t ExtWriteArtwork(BSTR, BSTR) { return -1; }
// Outputs are zeroed even when there is no instance.
int32_t ExtReadAudioProperties(BSTR fn, int32_t* length, int32_t* bitrate, int32_t* samplerate, int32_t* channels) {
  TTagLibExternal* e = GExternal.load();
  if (!e) {
    for (int32_t* p : {length, bitrate, samplerate, channels})
      if (p) *p = 0;
    return -1;
  }
  return e->DoReadAudioProperties(fn, length, bitrate, samplerate, channels);
}
// The code page is ignored by this loader.
void ExtSetCodePage(uint32_t) {}

}  // namespace

// Needs exactly kTagReplyRecords records. The first rTextCount are texts and the last is raw
// picture bytes. A year or track that is not numeric becomes 0, and `reply` is assigned only on
// success.
bool ParseTagReply(const QByteArray& data, THelperTagReply& reply) {
  QList<QByteArray> records;
  if (!SplitRecords(data, records) || records.size() != kTagReplyRecords) return false;
  THelperTagReply out;
  for (size_t i = 0; i < THelperTagReply::rTextCount; ++i)
    if (!RecordText(records[qsizetype(i)], out.Texts[i])) return false;
  out.Year = TextToUInt(out.Texts[THelperTagReply::rYear]);
  out.TrackNumber = TextToUInt(out.Texts[THelperTagReply::rTrackNumber]);
  out.Picture = records[kTagReplyRecords - 1];
  reply = std::move(out);
  return true;
}

// The first four records must be texts. One that is not an integer becomes 0, while one that is
// not text fails the whole reply.
bool ParsePropertiesReply(const QByteArray& data, std::array<int32_t, 4>& values) {
  QList<QByteArray> records;
  if (!SplitRecords(data, records) || records.size() != kPropertiesReplyRecords) return false;
  std::array<int32_t, 4> out{};
  for (int i = 0; i < 4; ++i) {
    QString text;
    if (!RecordText(records[i], text)) return false;
    bool ok = false;
    const int v = text.toInt(&ok);
    out[size_t(i)] = ok ? v : 0;
  }
  values = out;
  return true;
}

// Success depends only on the record count.
bool ParseWriteReply(const QByteArray& data) {
  QList<QByteArray> records;
  return SplitRecords(data, records) && records.size() == kWriteReplyRecords;
}

std::mutex& HelperRequestLock() {
  static std::mutex lock;
  return lock;
}

// The default command line starts the helper from TagLibFolder() with "--info" and a window
// placeholder, using default timings.
TTagLibExternal::TTagLibExternal()
    : TTagLibExternal({QDir(TagLibFolder()).filePath(QLatin1String(kHelperFileName)), QStringLiteral("--info"),
                       QLatin1String(kHelperWndPlaceholder)},
                      THelperTimings{}) {}

TTagLibExternal::TTagLibExternal(const QStringList& helperCmdLine, const THelperTimings& timings) {
  FHelper = std::make_unique<THelperProcess>(helperCmdLine, true, timings);
  FHelper->InitCallback = [](THelperProcess*) {};
  // The pipe name is derived from this instance's window.
  PS = std::make_unique<TPipeServer>(HelperPipeName(FHelper->Wnd()));
  PS->SetTimeouts(timings.ConnectMs, timings.DataMs);
  TTagLibExternal* expected = nullptr;
  // The exchange expects no other instance to be registered.
  VERIFY_OR_DEBUG_ASSERT(GExternal.compare_exchange_strong(expected, this)) { GExternal = this; }
  ReadTag = ExtReadTag;
  WriteTag = ExtWriteTag;
  WriteArtwork = ExtWriteArtwork;
  ReadAudioProperties = ExtReadAudioProperties;
  SetCodePage = ExtSetCodePage;
}

TTagLibExternal::~TTagLibExternal() {
  TTagLibExternal* self = this;
  // Clears GExternal only while it still points here, so an instance registered later stays
  // registered.
  GExternal.compare_exchange_strong(self, nullptr);
  // The hidden window goes with the helper object; the helper then ends by
  // itself (it watches its owner).
  FHelper.reset();
  PS.reset();
}

bool TTagLibExternal::Request(uint64_t command, const QByteArray& payload, QByteArray& reply) {
  // The peer pid is cleared before the process check and set afterwards. The server therefore
  // never keeps a pid from an earlier helper.
  PS->SetPeerPid(0);
  if (!FHelper->CheckProcess()) return false;
  PS->SetPeerPid(FHelper->HelperPid());
  // Receiving starts before sending, so the reply cannot arrive before the server listens.
  if (!PS->StartReceive()) return false;
  LRESULT answer = -1;
  if (!SendCopyDataTimeout(FHelper->HelperWnd(), FHelper->Wnd(), {command, payload}, SMTO_BLOCK | SMTO_ERRORONEXIT,
                           FHelper->Timings().SendMs, &answer)) {
    // The helper may still run the request and reply later: end it.
    PS->CancelReceive();
    FHelper->Terminate();
    return false;
  }
  // The helper refused, so no reply will come; the helper is kept.
  if (answer != kHelperAccepted) {
    PS->CancelReceive();
    return false;
  }
  // No data within the wait, so the helper is ended.
  if (!PS->WaitForData()) {
    FHelper->Terminate();
    return false;
  }
  reply = PS->Data();
  return true;
}

// The lock spans the whole exchange. A transport or parse failure returns -1 with no slot written,
// and need_picture chooses the command.
int32_t TTagLibExternal::DoReadTag(BSTR fn, TTaggerData data) {
  std::lock_guard<std::mutex> lock(HelperRequestLock());
  QByteArray bytes;
  THelperTagReply reply;
  if (!Request(data.need_picture ? hcReadTagPicture : hcReadTag, FileNamePayload(fn), bytes) ||
      !ParseTagReply(bytes, reply))
    return -1;
  using R = THelperTagReply;
  auto put = [&](BSTR* slot, size_t i) {
    if (slot) *slot = AllocBstr(reply.Texts[i]);
  };
  put(data.artist, R::rArtist);
  put(data.album, R::rAlbum);
  put(data.title, R::rTitle);
  put(data.genre, R::rGenre);
  put(data.comment, R::rComment);
  put(data.replaygain_t, R::rReplayGainT);
  put(data.replaygain_a, R::rReplayGainA);
  put(data.publisher, R::rPublisher);
  put(data.albumartist, R::rAlbumArtist);
  put(data.lyrics, R::rLyrics);
  put(data.composer, R::rComposer);
  put(data.copyright, R::rCopyright);
  put(data.bpm, R::rBpm);
  if (data.year) *data.year = reply.Year;
  if (data.tracknumber) *data.tracknumber = reply.TrackNumber;
  // The picture is copied only when the caller gave a slot for it.
  if (data.picture_data)
    *data.picture_data = SysAllocStringByteLen(reply.Picture.constData(), uint32_t(reply.Picture.size()));
  return 0;
}

int32_t TTagLibExternal::DoWriteTag(BSTR fn, TTaggerData data) {
  auto text = [](BSTR* slot) { return slot ? BstrText(*slot) : QString(); };
  // A number left null travels as an empty text, which the helper leaves
  // untouched.
  auto number = [](const uint32_t* v) { return v ? QString::number(*v) : QString(); };
  // The records are the file name, then 11 fields in this fixed order; replay gains, lyrics and
  // bpm are not sent.
  QByteArray records;
  AppendTextRecord(records, BstrText(fn));
  for (const QString& s : {text(data.artist), text(data.album), text(data.title), text(data.genre),
                           text(data.comment), number(data.year), number(data.tracknumber), text(data.publisher),
                           text(data.albumartist), text(data.composer), text(data.copyright)})
    AppendTextRecord(records, s);
  // Records are built before the lock, which then covers only the exchange.
  std::lock_guard<std::mutex> lock(HelperRequestLock());
  QByteArray reply;
  return Request(hcWriteTag, records, reply) && ParseWriteReply(reply) ? 0 : -1;
}

int32_t TTagLibExternal::DoReadAudioProperties(BSTR fn, int32_t* length, int32_t* bitrate, int32_t* samplerate,
                                               int32_t* channels) {
  // Zeroed first, so any failure leaves 0 in every output given.
  int32_t* outs[4] = {length, bitrate, samplerate, channels};
  for (int32_t* p : outs)
    if (p) *p = 0;
  std::lock_guard<std::mutex> lock(HelperRequestLock());
  QByteArray reply;
  std::array<int32_t, 4> values{};
  if (!Request(hcReadProperties, FileNamePayload(fn), reply) || !ParsePropertiesReply(reply, values)) return -1;
  for (size_t i = 0; i < 4; ++i)
    if (outs[i]) *outs[i] = values[i];
  return 0;
}

void RegisterTagLibExternal() {
  // Each InitTagLibLoader call through this factory builds a fresh instance.
  SetTagLibExternalFactory([] { return std::make_unique<TTagLibExternal>(); });
}
