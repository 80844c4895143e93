#pragma once

#include <QBuffer>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>

#include "store/TaggerAbi.h"

class QIODevice;

/// The abstract tag record of one file. Taggers are short-lived: one is
/// created per read or write (through a TTaggerClass) and used on one thread.
class TTagger {
public:
  TTagger() = default;
  virtual ~TTagger();
  TTagger(const TTagger&) = delete;
  TTagger& operator=(const TTagger&) = delete;

  /// Reads the tags of FN; true when the read succeeded (Exists() then).
  virtual bool ReadFromFile(const QString& FN) = 0;
  /// Writes the text fields and numbers; true on success.
  virtual bool SaveToFile(const QString& FileName) = 0;
  /// Writes Picture() as the file's artwork; false without a picture.
  virtual bool SaveArtwork(const QString& FileName) = 0;

  // The tag's texts, as the properties of the record.
  QString Title;
  QString Artist;        // several artists joined by the multiple-artist separator
  QString Album;
  QString Track;
  QString Year;          // decimal text, empty for none
  QString Genre;
  QString Comment;
  QString Publisher;
  QString AlbumArtist;
  QString Lyrics;
  QString Composer;
  QString Copyright;
  QString ReplayGain_A;
  QString ReplayGain_T;
  QString TrackNumber;   // decimal text, empty for none
  QString BPM;
  bool NeedPicture = false;  // read the picture too
  /// Why the last SaveToFile failed, as the system told it; empty when it
  /// succeeded or nobody told why.
  QString SaveError;

  /// The picture file's bytes at position 0; null when there is none.
  [[nodiscard]] QBuffer* Picture() const { return FPicture.get(); }
  /// Copies the whole of stream (from its start) into the tagger's own
  /// memory stream; null or an empty stream leaves no picture.
  void SetPicture(QIODevice* stream);
  /// The last read found tags.
  [[nodiscard]] bool Exists() const { return FExists; }
  /// Kept for the record's shape; no tagger of this unit sets it.
  [[nodiscard]] int Size() const { return FSize; }

protected:
  void SetPictureBytes(const QByteArray& bytes);

  bool FExists = false;
  int FSize = 0;
  std::unique_ptr<QBuffer> FPicture;
};

/// A class reference: the virtual constructor of a tagger kind.
using TTaggerClass = std::unique_ptr<TTagger> (*)();

/// The tagger of ordinary audio files, through the process-wide loader's
/// entry points. Every call into the library holds TagLibLock().
class TTagLibTagger : public TTagger {
public:
  static std::unique_ptr<TTagger> Create();

  bool ReadFromFile(const QString& FileName) override;
  bool SaveToFile(const QString& FileName) override;
  bool SaveArtwork(const QString& FileName) override;
  /// Removes every picture from the file (the library's WriteArtwork with an
  /// empty picture); true on success.
  bool ClearArtwork(const QString& FileName);
};

/// The five entry points of the tag library; null when not available.
/// Set by a derived loader's constructor; start-up may replace ReadTag by
/// ReadTagFromFileName while no tag call is running.
class TTagLibLoaderBase {
public:
  virtual ~TTagLibLoaderBase() = default;
  /// Whether the entry points hold each track while they read or write it
  /// (our library in this process); for a loader whose calls run elsewhere
  /// (the helper) the caller holds it.
  [[nodiscard]] virtual bool HoldsTracks() const { return false; }

  TReadTagProc ReadTag = nullptr;
  TWriteTagProc WriteTag = nullptr;
  TWriteArtworkProc WriteArtwork = nullptr;
  TReadAudioPropertiesProc ReadAudioProperties = nullptr;
  TSetTagCodePageProc SetCodePage = nullptr;
};

/// The tag library loaded into the process, from the program folder by
/// absolute path only (never the system's search). A library or entry point
/// that cannot be loaded shows one error box; the entry points found before
/// the failure stay usable. Create and destroy on the main thread, while no
/// tag call runs.
class TTagLibLoader : public TTagLibLoaderBase {
public:
  /// Loads TagLibFolder() + "/" + kTagLibFileName.
  TTagLibLoader();
  explicit TTagLibLoader(const QString& libraryPath);
  ~TTagLibLoader() override;
  TTagLibLoader(const TTagLibLoader&) = delete;
  TTagLibLoader& operator=(const TTagLibLoader&) = delete;
  bool HoldsTracks() const override { return true; }

private:
  void Load(const QString& libraryPath);

  void* FHandle = nullptr;  // dlopen handle
};

/// The library's file name in the program folder.
inline constexpr char kTagLibFileName[] = "libkestrova_taglib.so";

/// The folder the tag library is loaded from: the one set here by the
/// start-up (or a test), else the folder of the running executable.
void SetTagLibFolder(const QString& folder);
[[nodiscard]] QString TagLibFolder();

/// The process-wide lock that keeps the library from being entered by two
/// threads at once.
[[nodiscard]] std::mutex& TagLibLock();

/// Frees the global loader and creates the helper-process loader when the
/// helper flag is set (through the factory the helper unit installs), else
/// a TTagLibLoader. Main thread, while no tag call runs.
void InitTagLibLoader();
/// Frees the global loader (unloads the library); start-up's last step in reverse.
void FreeTagLibLoader();
/// The global loader; throws Exception "Tag loader not initialized." when
/// there is none.
[[nodiscard]] TTagLibLoaderBase& GetTagLibLoader();

/// The helper flag of the tag library (the start-up copies the system
/// setting `TagReadHelper` into it before InitTagLibLoader).
void SetTagHelperFlag(bool useHelper);
[[nodiscard]] bool TagHelperFlag();
/// How the helper unit creates its loader; InitTagLibLoader falls back to
/// the in-process loader while none is installed.
using TTagLibLoaderFactory = std::function<std::unique_ptr<TTagLibLoaderBase>()>;
void SetTagLibExternalFactory(TTagLibLoaderFactory factory);

/// The text that joins several artists (the system setting
/// `MultipleArtistSeparator`, set by the start-up); ", " until then.
void SetMultipleArtistSeparator(const QString& separator);
[[nodiscard]] QString MultipleArtistSeparator();

/// Splits a file name into artist and title (the playlist-item rules).
using TArtistTitleSplitter = std::function<void(const QString& fileName, QString& artist, QString& title)>;
/// Installed by the start-up; until then the title is the file name without
/// folder and extension and the artist is empty.
void SetArtistTitleSplitter(TArtistTitleSplitter splitter);

/// The tag reader used when tags are disabled: artist and title from the
/// file name, empty strings for the other texts and the picture, 0 for year
/// and track number, bpm untouched. Always 0.
extern "C" int32_t ReadTagFromFileName(BSTR fn, TTaggerData data);

/// The library's result, or kTagLibErrNoEntryPoint (-5) without the entry
/// point. length in ms, bitrate in kbit/s, samplerate in Hz.
int TagLibReadAudioProperties(const QString& FN, int& length, int& bitrate, int& samplerate, int& channels);

/// "Stereo 192kbps 44.1kHz": the channel text, bit rate and sample rate / 1000.
[[nodiscard]] QString GetAudioPropertiesText(const QString& FN);

/// "Mono" for 1, "Stereo" for 2, else "<n> ch".
[[nodiscard]] QString ChannelsToText(int channels);
