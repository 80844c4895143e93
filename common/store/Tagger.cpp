/*
 * Reads and writes a file's tags through one process-wide loader, whose entry points come either
 * from a tag library loaded into the process with dlopen or from a loader built by an installed
 * factory. Each TTagLibTagger call takes the loader, holds the track through HoldTrack when the
 * loader does not hold tracks itself, and keeps its BSTR inputs and output slots in a TBstrSet
 * that frees them when the call ends. It enters the library only under TagLibLock() and then turns
 * the results into QString fields. The settings (library folder, artist separator, factory,
 * file-name splitter) sit behind GStateLock and are copied out under it before use.
 * InitTagLibLoader must run before any tag call, because GetTagLibLoader throws while no loader
 * exists.
 */
#include "store/Tagger.h"

#include <dlfcn.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <array>
#include <atomic>

#include "foundation/hx_errors.h"
#include "foundation/hx_msgbox.h"
#include "platform/track_lock.h"
#include "platform/utf16_text.h"
#include "store/TagEdit.h"

namespace {

// The library joins several artists with BEL. ReadFromFile and SaveToFile translate between it and
// MultipleArtistSeparator().
constexpr QChar kBel(u'\x07');

// Process-wide state of the unit. The loader pointer is replaced only at
// start-up and shut-down on the main thread, while no tag call runs; the
// rest is guarded by GStateLock.
std::unique_ptr<TTagLibLoaderBase> GLoader;
std::mutex GStateLock;
QString GTagLibFolder;                      // GStateLock
QString GArtistSeparator = QStringLiteral(", ");  // GStateLock
TTagLibLoaderFactory GExternalFactory;      // GStateLock
TArtistTitleSplitter GSplitter;             // GStateLock
// Atomic rather than guarded by GStateLock. InitTagLibLoader reads it to choose between the
// factory and the in-process loader.
std::atomic<bool> GUseHelper{false};

// The length is passed explicitly, so the BSTR holds exactly s.size() UTF-16 units.
BSTR AllocBstr(const QString& s) {
  return SysAllocStringLen(reinterpret_cast<const char16_t*>(s.utf16()), uint32_t(s.size()));
}

/// Owns the strings of one call: inputs we allocate and outputs the library
/// returns. Everything is freed on every path, failed calls included.
class TBstrSet {
public:
  // Slots that were never set keep the null value from the value-initialised array.
  ~TBstrSet() {
    for (BSTR& s : FSlots) SysFreeString(s);
  }
  // Returns the slot's address, so the library writes its output string straight into the set.
  // at() throws std::out_of_range for i >= 16.
  BSTR* Slot(size_t i) { return &FSlots.at(i); }
  BSTR Get(size_t i) const { return FSlots.at(i); }
  void Set(size_t i, BSTR s) { FSlots.at(i) = s; }

private:
  std::array<BSTR, 16> FSlots{};
};

// Slot indices into TBstrSet. sFileName holds the input path, and sCount must stay within the 16
// slots.
enum : size_t {
  sPicture, sArtist, sAlbum, sTitle, sGenre, sComment, sReplayGainT, sReplayGainA,
  sPublisher, sAlbumArtist, sLyrics, sComposer, sCopyright, sBpm, sFileName, sCount
};
static_assert(sCount <= 16);

// 0 means "none" in the record, so it becomes empty text. For example, 2004 becomes "2004".
QString NumberText(uint32_t n) { return n == 0 ? QString() : QString::number(n); }

// The inverse of NumberText: empty or non-numeric text gives 0, i.e. none. For example, "7" gives
// 7 and "abc" gives 0.
uint32_t TextNumber(const QString& s) {
  bool ok = false;
  const uint32_t n = s.toUInt(&ok);
  return ok ? n : 0;
}

// completeBaseName strips the folder and only the last suffix. For example, "/m/Artist -
// Song.live.mp3" gives "Artist - Song.live".
QString FileNameBase(const QString& fn) { return QFileInfo(fn).completeBaseName(); }

/// Holds FileName for one call of a loader whose library cannot hold it
/// itself: the helper's would wait for this program, which holds it for it.
bool HoldTrack(TTrackLock& hold, const QString& FileName, TTrackLockKind kind) {
  // A loader that holds tracks itself needs no hold here, so this succeeds without touching
  // `hold`.
  if (GetTagLibLoader().HoldsTracks()) return true;
  // Writers wait TrackWriteLockWaitMs(); readers wait the fixed read wait.
  const int waitMs = kind == lkExclusive ? TrackWriteLockWaitMs() : kTrackReadLockWaitMs;
  // Only lrBusy fails. The caller keeps `hold` alive across its library call, so the track stays
  // held for that call.
  return hold.Take(QFile::encodeName(FileName).toStdString(), kind, waitMs) != lrBusy;
}

}  // namespace

// ---- TTagger ----

TTagger::~TTagger() = default;

// A null stream drops the picture.
void TTagger::SetPicture(QIODevice* stream) {
  if (!stream) {
    FPicture.reset();
    return;
  }
  // Closed streams are opened for reading, and random-access ones are rewound so readAll copies
  // from the start. A sequential stream yields only what remains.
  if (!stream->isOpen()) stream->open(QIODevice::ReadOnly);
  if (!stream->isSequential()) stream->seek(0);
  SetPictureBytes(stream->readAll());
}

// A fresh buffer replaces any earlier picture. It is rewound so Picture() is at position 0.
void TTagger::SetPictureBytes(const QByteArray& bytes) {
  FPicture = std::make_unique<QBuffer>();
  FPicture->setData(bytes);
  FPicture->open(QIODevice::ReadWrite);
  FPicture->seek(0);
}

// ---- TTagLibTagger ----

std::unique_ptr<TTagger> TTagLibTagger::Create() { return std::make_unique<TTagLibTagger>(); }

// Returns false when ReadTag is missing, the track stays busy, or the library fails. In those
// cases no field is changed.
bool TTagLibTagger::ReadFromFile(const QString& FileName) {
  TTagLibLoaderBase& loader = GetTagLibLoader();
  if (!loader.ReadTag) return false;
  TTrackLock hold;
  if (!HoldTrack(hold, FileName, lkShared)) return false;
  TBstrSet s;
  s.Set(sFileName, AllocBstr(FileName));
  uint32_t year = 0, track = 0;
  // need_picture is -1 only when the picture is wanted. Every output slot lives in `s`, so
  // returned strings are freed on every path.
  const TTaggerData data{NeedPicture ? -1 : 0,     s.Slot(sPicture),   s.Slot(sArtist),     s.Slot(sAlbum),
                         s.Slot(sTitle),           s.Slot(sGenre),     s.Slot(sComment),    &year,
                         &track,                   s.Slot(sReplayGainT), s.Slot(sReplayGainA), s.Slot(sPublisher),
                         s.Slot(sAlbumArtist),     s.Slot(sLyrics),    s.Slot(sComposer),   s.Slot(sCopyright),
                         s.Slot(sBpm)};
  int32_t result;
  {
    // The library lock covers only the call; the conversions below run after it is released.
    std::lock_guard<std::mutex> lock(TagLibLock());
    result = loader.ReadTag(s.Get(sFileName), data);
  }
  if (result != 0) return false;

  FExists = true;
  // For example, "A\x07B" with separator ", " becomes "A, B".
  Artist = BstrText(s.Get(sArtist)).replace(kBel, MultipleArtistSeparator());
  Album = BstrText(s.Get(sAlbum));
  Title = BstrText(s.Get(sTitle));
  Genre = BstrText(s.Get(sGenre));
  Comment = BstrText(s.Get(sComment));
  Publisher = BstrText(s.Get(sPublisher));
  AlbumArtist = BstrText(s.Get(sAlbumArtist));
  Lyrics = BstrText(s.Get(sLyrics));
  Composer = BstrText(s.Get(sComposer));
  Copyright = BstrText(s.Get(sCopyright));
  ReplayGain_T = BstrText(s.Get(sReplayGainT));
  ReplayGain_A = BstrText(s.Get(sReplayGainA));
  BPM = BstrText(s.Get(sBpm));
  // A year or track number of 0 becomes empty text.
  Year = NumberText(year);
  TrackNumber = NumberText(track);
  if (NeedPicture) {
    const BSTR pic = s.Get(sPicture);
    // The picture comes back as a byte string, and all SysStringByteLen bytes are copied.
    SetPictureBytes(QByteArray(reinterpret_cast<const char*>(pic), qsizetype(SysStringByteLen(pic))));
  }
  return true;
}

namespace {

/// The reason a save result of the library carries; empty for the others.
QString SaveErrorText(const QString& fileName, int32_t result) {
  // Extracts the errno an encoded save result carries. For example, -1013 lies between -1000 and
  // -2000, giving 13 for kTagLibErrSystem, and -2005 gives 5 for kTagLibErrNewFile. Plain codes
  // such as -3 give 0 for both.
  const auto carried = [result](int32_t base) {
    return result < base && result > base - kTagLibErrnoSpan ? base - result : 0;
  };
  if (const int err = carried(kTagLibErrNewFile)) {
    // The new file goes beside a link's target: that folder refused it.
    const QString target = QFileInfo(fileName).canonicalFilePath();
    return QStringLiteral("Cannot create a new file in the folder \"%1\": %2")
        .arg(QFileInfo(target.isEmpty() ? fileName : target).absolutePath(), SysErrorMessage(err));
  }
  if (const int err = carried(kTagLibErrSystem))
    return QStringLiteral("Cannot write \"%1\": %2").arg(fileName, SysErrorMessage(err));
  if (result == kTagLibErrBusy)
    return QString::fromStdString(TrackBusyWriteText(fileName.toStdString(), TrackWriteLockWaitMs()));
  // Other failures, such as -3, and success leave the text empty.
  return QString();
}

}  // namespace

bool TTagLibTagger::SaveToFile(const QString& FileName) {
  // Cleared first so an earlier failure's text does not linger. It stays empty when WriteTag is
  // missing.
  SaveError.clear();
  TTagLibLoaderBase& loader = GetTagLibLoader();
  if (!loader.WriteTag) return false;
  TTrackLock hold;
  if (!HoldTrack(hold, FileName, lkExclusive)) {
    SaveError = SaveErrorText(FileName, kTagLibErrBusy);
    return false;
  }
  TBstrSet s;
  s.Set(sFileName, AllocBstr(FileName));
  QString artist = Artist;
  const QString separator = MultipleArtistSeparator();
  // The reverse of reading: "A, B" becomes "A\x07B". An empty separator leaves the text as is.
  if (!separator.isEmpty()) artist.replace(separator, QString(kBel));
  s.Set(sArtist, AllocBstr(artist));
  s.Set(sAlbum, AllocBstr(Album));
  s.Set(sTitle, AllocBstr(Title));
  s.Set(sGenre, AllocBstr(Genre));
  s.Set(sComment, AllocBstr(Comment));
  s.Set(sPublisher, AllocBstr(Publisher));
  s.Set(sAlbumArtist, AllocBstr(AlbumArtist));
  s.Set(sComposer, AllocBstr(Composer));
  s.Set(sCopyright, AllocBstr(Copyright));
  uint32_t year = TextNumber(Year), track = TextNumber(TrackNumber);
  // Null picture, replay gains, lyrics and bpm leave those tags as they are in the file. A year or
  // track of 0 means none.
  const TTaggerData data{0,       nullptr,  s.Slot(sArtist),  s.Slot(sAlbum),       s.Slot(sTitle),
                         s.Slot(sGenre),   s.Slot(sComment), &year,   &track,       nullptr,
                         nullptr,          s.Slot(sPublisher), s.Slot(sAlbumArtist), nullptr,
                         s.Slot(sComposer), s.Slot(sCopyright), nullptr};
  int32_t result;
  {
    std::lock_guard<std::mutex> lock(TagLibLock());
    result = loader.WriteTag(s.Get(sFileName), data);
  }
  // Set for every result; 0 matches no branch of SaveErrorText, so success gives empty text.
  SaveError = SaveErrorText(FileName, result);
  return result == 0;
}

bool TTagLibTagger::SaveArtwork(const QString& FileName) {
  // Without picture bytes the library is never called.
  if (!FPicture || FPicture->data().isEmpty()) return false;
  TTagLibLoaderBase& loader = GetTagLibLoader();
  if (!loader.WriteArtwork) return false;
  const QByteArray& bytes = FPicture->data();
  TBstrSet s;
  s.Set(sFileName, AllocBstr(FileName));
  // The allocation is checked before the track is held, so a failed allocation does not wait on
  // the hold.
  s.Set(sPicture, SysAllocStringByteLen(bytes.constData(), uint32_t(bytes.size())));
  if (!s.Get(sPicture)) return false;
  TTrackLock hold;
  if (!HoldTrack(hold, FileName, lkExclusive)) return false;
  // As in the other calls, the track hold is taken before TagLibLock(), keeping one lock order.
  std::lock_guard<std::mutex> lock(TagLibLock());
  return loader.WriteArtwork(s.Get(sFileName), s.Get(sPicture)) == 0;
}

bool TTagLibTagger::ClearArtwork(const QString& FileName) {
  TTagLibLoaderBase& loader = GetTagLibLoader();
  if (!loader.WriteArtwork) return false;
  TBstrSet s;
  s.Set(sFileName, AllocBstr(FileName));
  // An empty byte string asks WriteArtwork to remove the pictures.
  s.Set(sPicture, SysAllocStringByteLen(nullptr, 0));
  if (!s.Get(sPicture)) return false;
  TTrackLock hold;
  if (!HoldTrack(hold, FileName, lkExclusive)) return false;
  std::lock_guard<std::mutex> lock(TagLibLock());
  return loader.WriteArtwork(s.Get(sFileName), s.Get(sPicture)) == 0;
}

// ---- TTagLibLoader ----

TTagLibLoader::TTagLibLoader() { Load(QDir(TagLibFolder()).filePath(QLatin1String(kTagLibFileName))); }

TTagLibLoader::TTagLibLoader(const QString& libraryPath) { Load(libraryPath); }

TTagLibLoader::~TTagLibLoader() {
  if (FHandle) dlclose(FHandle);
}

void TTagLibLoader::Load(const QString& libraryPath) {
  const QString name = QFileInfo(libraryPath).fileName();
  // Each failure shows one message; dlerror may return null, hence "unknown error".
  auto fail = [&name](const char* why) {
    ShowErrorMessage(name + QStringLiteral(" loading error: ") + QString::fromLocal8Bit(why ? why : "unknown error"));
  };
  // An absolute path: the system's library search must never pick a
  // library of the same name from elsewhere.
  const QString absolute = QFileInfo(libraryPath).absoluteFilePath();
  FHandle = dlopen(QFile::encodeName(absolute).constData(), RTLD_NOW | RTLD_LOCAL);
  if (!FHandle) {
    fail(dlerror());
    return;
  }
  // Lookups stop at the first missing name. Later entry points stay null, while earlier ones are
  // kept below.
  void* found[5] = {};
  for (size_t i = 0; i < 5; ++i) {
    // Clears any pending error so that dlerror after a failed dlsym reports this lookup.
    dlerror();
    found[i] = dlsym(FHandle, kTagLibEntryNames[i]);
    if (!found[i]) {
      fail(dlerror());
      break;
    }
  }
  // Index i matches kTagLibEntryNames' order.
  ReadTag = reinterpret_cast<TReadTagProc>(found[0]);
  WriteTag = reinterpret_cast<TWriteTagProc>(found[1]);
  WriteArtwork = reinterpret_cast<TWriteArtworkProc>(found[2]);
  ReadAudioProperties = reinterpret_cast<TReadAudioPropertiesProc>(found[3]);
  SetCodePage = reinterpret_cast<TSetTagCodePageProc>(found[4]);
}

// ---- Process-wide state ----

void SetTagLibFolder(const QString& folder) {
  std::lock_guard<std::mutex> lock(GStateLock);
  GTagLibFolder = folder;
}

// Uses the folder set by SetTagLibFolder, else the folder of the executable that /proc/self/exe
// links to. The state lock is released before the filesystem query.
QString TagLibFolder() {
  {
    std::lock_guard<std::mutex> lock(GStateLock);
    if (!GTagLibFolder.isEmpty()) return GTagLibFolder;
  }
  return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

// A function-local static, initialised once on first use in a thread-safe way.
std::mutex& TagLibLock() {
  static std::mutex lock;
  return lock;
}

void InitTagLibLoader() {
  // The old loader is destroyed before the new one is built. A TTagLibExternal registers itself on
  // construction and expects no other to be registered.
  GLoader.reset();
  TTagLibLoaderFactory external;
  {
    std::lock_guard<std::mutex> lock(GStateLock);
    // The factory is copied under the lock and called outside it.
    external = GExternalFactory;
  }
  // The helper loader is used only when the flag is set and a factory is installed.
  if (GUseHelper.load() && external)
    GLoader = external();
  else
    GLoader = std::make_unique<TTagLibLoader>();
}

void FreeTagLibLoader() { GLoader.reset(); }

TTagLibLoaderBase& GetTagLibLoader() {
  // Reached by any tag call before InitTagLibLoader or after FreeTagLibLoader.
  if (!GLoader) throw Exception(QStringLiteral("Tag loader not initialized."));
  return *GLoader;
}

void SetTagHelperFlag(bool useHelper) { GUseHelper.store(useHelper); }

bool TagHelperFlag() { return GUseHelper.load(); }

void SetTagLibExternalFactory(TTagLibLoaderFactory factory) {
  std::lock_guard<std::mutex> lock(GStateLock);
  GExternalFactory = std::move(factory);
}

void SetMultipleArtistSeparator(const QString& separator) {
  std::lock_guard<std::mutex> lock(GStateLock);
  GArtistSeparator = separator;
}

QString MultipleArtistSeparator() {
  std::lock_guard<std::mutex> lock(GStateLock);
  return GArtistSeparator;
}

void SetArtistTitleSplitter(TArtistTitleSplitter splitter) {
  std::lock_guard<std::mutex> lock(GStateLock);
  GSplitter = std::move(splitter);
}

// Fits TReadTagProc so it can stand in for ReadTag. The splitter is copied under the lock and run
// outside it.
extern "C" int32_t ReadTagFromFileName(BSTR fn, TTaggerData data) {
  const QString name = BstrText(fn);
  QString artist, title;
  TArtistTitleSplitter splitter;
  {
    std::lock_guard<std::mutex> lock(GStateLock);
    splitter = GSplitter;
  }
  if (splitter)
    splitter(name, artist, title);
  else
    title = FileNameBase(name);
  // Null slots are skipped; bpm is never written.
  auto put = [](BSTR* slot, const QString& text) {
    if (slot) *slot = AllocBstr(text);
  };
  put(data.artist, artist);
  put(data.title, title);
  for (BSTR* slot : {data.album, data.genre, data.comment, data.replaygain_t, data.replaygain_a, data.publisher,
                     data.albumartist, data.lyrics, data.composer, data.copyright, data.picture_data})
    put(slot, QString());
  if (data.year) *data.year = 0;
  if (data.tracknumber) *data.tracknumber = 0;
  return 0;
}

// Early returns leave the outputs untouched. After a library call they receive whatever the
// library wrote into the zeroed locals.
int TagLibReadAudioProperties(const QString& FN, int& length, int& bitrate, int& samplerate, int& channels) {
  TTagLibLoaderBase& loader = GetTagLibLoader();
  if (!loader.ReadAudioProperties) return kTagLibErrNoEntryPoint;
  TTrackLock hold;
  if (!HoldTrack(hold, FN, lkShared)) return kTagLibErrBusy;
  TBstrSet s;
  s.Set(sFileName, AllocBstr(FN));
  int32_t len = 0, rate = 0, sr = 0, ch = 0;
  int32_t result;
  {
    std::lock_guard<std::mutex> lock(TagLibLock());
    result = loader.ReadAudioProperties(s.Get(sFileName), &len, &rate, &sr, &ch);
  }
  length = len;
  bitrate = rate;
  samplerate = sr;
  channels = ch;
  return result;
}

QString GetAudioPropertiesText(const QString& FN) {
  int length = 0, bitrate = 0, samplerate = 0, channels = 0;
  // The result is ignored. On failure the zeros stay, giving "0 ch 0kbps 0.0kHz". Values 2, 192
  // and 44100 give "Stereo 192kbps 44.1kHz".
  TagLibReadAudioProperties(FN, length, bitrate, samplerate, channels);
  // Fixed "." whatever the locale, as the host shows it.
  return QString::asprintf("%s %dkbps %.1fkHz", ChannelsToText(channels).toUtf8().constData(), bitrate,
                           samplerate / 1000.0);
}

QString ChannelsToText(int channels) {
  switch (channels) {
    case 1: return QStringLiteral("Mono");
    case 2: return QStringLiteral("Stereo");
    default: return QStringLiteral("%1 ch").arg(channels);
  }
}
