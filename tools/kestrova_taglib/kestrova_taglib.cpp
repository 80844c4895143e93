// The outside tag library the programs load at run time: the five entry
// points of store/TaggerAbi.h on TagLib. Callers serialize every call (the
// programs hold their tag-library lock), so the library keeps no locks.
//
// Everything a file holds is outside input: every entry point catches all
// failures and returns a code, and picture sizes are capped.
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/asfpicture.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/tfilestream.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/trueaudiofile.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwctype>
#include <memory>
#include <string>
#include <vector>

#include "dsd_file.h"
#include "edit_stream.h"
#include "platform/track_lock.h"
#include "read_stream.h"
#include "store/TaggerAbi.h"

#define KV_EXPORT extern "C" __attribute__((visibility("default")))

using namespace TagLib;

namespace {

/// Pictures larger than this are neither returned nor written: a tag can
/// claim anything, and the programs keep pictures in memory.
constexpr unsigned kMaxPictureBytes = 16u << 20;

enum class EKind { Unknown, Mpeg, Flac, OggVorbis, OggOpus, OggFlac, OggSpeex, Wav, Aiff, Mp4, Asf, Ape, WavPack, Mpc,
                   TrueAudio, Dsf, Dff };

// ---- Strings ----

String FromBstr(const char16_t* s) {
  if (!s) return String();
  return String(ByteVector(reinterpret_cast<const char*>(s), SysStringLen(s) * 2), String::UTF16LE);
}

BSTR ToBstr(const String& s) {
  const ByteVector bytes = s.data(String::UTF16LE);
  return SysAllocStringByteLen(bytes.data(), bytes.size());
}

void Put(BSTR* slot, const String& s) {
  if (slot) *slot = ToBstr(s);
}

std::string FileNameOf(BSTR fn) { return FromBstr(fn).to8Bit(true); }

unsigned LeadingNumber(const String& s) {
  const std::string t = s.to8Bit(true);
  size_t i = 0;
  while (i < t.size() && t[i] == ' ') ++i;
  unsigned long long n = 0;
  bool any = false;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9' && n < 0xFFFFFFFFull; ++i) {
    n = n * 10 + unsigned(t[i] - '0');
    any = true;
  }
  return any && n <= 0xFFFFFFFFull ? unsigned(n) : 0;
}

// ---- Code page of tags that are not Unicode ----

/// Text in a Windows code page, through iconv; Latin-1 when iconv does not
/// know the code page.
class TCodePageText {
public:
  void SetCodePage(uint32_t cp) { FCharset = cp == 0 ? std::string() : "CP" + std::to_string(cp); }
  bool Active() const { return !FCharset.empty(); }

  String Decode(const ByteVector& data) const {
    std::string out;
    if (!Convert(FCharset.c_str(), "UTF-8", data.data(), data.size(), out)) return String(data, String::Latin1);
    return String(out, String::UTF8);
  }
  ByteVector Encode(const String& s) const {
    const std::string utf8 = s.to8Bit(true);
    std::string out;
    if (!Convert("UTF-8", (FCharset + "//TRANSLIT").c_str(), utf8.data(), utf8.size(), out)) return s.data(String::Latin1);
    return ByteVector(out.data(), unsigned(out.size()));
  }

private:
  static bool Convert(const char* from, const char* to, const char* in, size_t len, std::string& out) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    out.clear();
    char buf[256];
    char* src = const_cast<char*>(in);
    size_t left = len;
    while (left > 0) {
      char* dst = buf;
      size_t room = sizeof buf;
      const size_t r = iconv(cd, &src, &left, &dst, &room);
      out.append(buf, size_t(dst - buf));
      if (r == size_t(-1) && errno != E2BIG) {
        // Undecodable byte: a question mark, as the platform's default character.
        out += '?';
        ++src;
        --left;
      }
    }
    iconv_close(cd);
    return true;
  }
  std::string FCharset;
};

TCodePageText GCodePage;

class TId3v1Strings : public ID3v1::StringHandler {
public:
  String parse(const ByteVector& data) const override {
    // ID3v1 fields are padded with zeros (or blanks): cut before decoding.
    ByteVector d = data;
    const int nul = d.find('\0');
    if (nul >= 0) d.resize(unsigned(nul));
    return GCodePage.Decode(d).stripWhiteSpace();
  }
  ByteVector render(const String& s) const override { return GCodePage.Encode(s); }
};

class TId3v2Latin1 : public ID3v2::Latin1StringHandler {
public:
  String parse(const ByteVector& data) const override { return GCodePage.Decode(data); }
};

TId3v1Strings GId3v1Strings;
TId3v2Latin1 GId3v2Latin1;

/// TagLib keeps the handlers in its own globals, and TagLib can stay in the
/// process after this library is unloaded: hand its defaults back first.
struct TStringHandlersReset {
  ~TStringHandlersReset() {
    ID3v1::Tag::setStringHandler(nullptr);
    ID3v2::Tag::setLatin1StringHandler(nullptr);
  }
} GStringHandlersReset;

/// New ID3v2 text frames are written as UTF-8: a Latin-1 frame would be read
/// back through the code page and change its text.
const bool GFrameEncodingSet = [] {
  ID3v2::FrameFactory::instance()->setDefaultTextEncoding(String::UTF8);
  return true;
}();

// ---- Opening files by content ----

bool ReadHead(IOStream& stream, long offset, char* buf, size_t len) {
  stream.seek(offset);
  const ByteVector block = stream.readBlock(len);
  std::memset(buf, 0, len);
  if (!block.isEmpty()) std::memcpy(buf, block.data(), std::min<size_t>(block.size(), len));
  return true;
}

std::string LowerExtension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

/// The parser comes from the file's first bytes: parsers chosen by
/// extension alone spend seconds scanning a WAV that is named .mp3.
EKind SniffKind(IOStream& stream, const std::string& path) {
  char head[512];
  if (!ReadHead(stream, 0, head, sizeof head)) return EKind::Unknown;
  long skip = 0;
  // An ID3v2 tag in front (MP3, and sometimes FLAC, APE or TTA).
  if (std::memcmp(head, "ID3", 3) == 0) {
    const auto b = [&](int i) { return long(static_cast<unsigned char>(head[i]) & 0x7F); };
    skip = 10 + ((b(6) << 21) | (b(7) << 14) | (b(8) << 7) | b(9)) + ((head[5] & 0x10) ? 10 : 0);
    if (!ReadHead(stream, skip, head, sizeof head)) return EKind::Unknown;
  }
  const auto is = [&](size_t at, const char* magic, size_t n) { return std::memcmp(head + at, magic, n) == 0; };
  if (is(0, "fLaC", 4)) return EKind::Flac;
  if (is(0, "OggS", 4)) {
    const std::string page(head, sizeof head);
    if (page.find("OpusHead") != std::string::npos) return EKind::OggOpus;
    if (page.find("\x01vorbis") != std::string::npos) return EKind::OggVorbis;
    if (page.find("Speex   ") != std::string::npos) return EKind::OggSpeex;
    if (page.find("\x7f" "FLAC") != std::string::npos) return EKind::OggFlac;
    return EKind::Unknown;
  }
  if (is(0, "RIFF", 4) && is(8, "WAVE", 4)) return EKind::Wav;
  if (is(0, "FORM", 4) && (is(8, "AIFF", 4) || is(8, "AIFC", 4))) return EKind::Aiff;
  if (is(4, "ftyp", 4)) return EKind::Mp4;
  if (is(0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11", 8)) return EKind::Asf;
  if (is(0, "MAC ", 4)) return EKind::Ape;
  if (is(0, "wvpk", 4)) return EKind::WavPack;
  if (is(0, "MPCK", 4) || is(0, "MP+", 3)) return EKind::Mpc;
  if (is(0, "TTA1", 4)) return EKind::TrueAudio;
  if (is(0, "DSD ", 4)) return EKind::Dsf;
  if (is(0, "FRM8", 4) && is(12, "DSD ", 4)) return EKind::Dff;
  const unsigned char c0 = static_cast<unsigned char>(head[0]), c1 = static_cast<unsigned char>(head[1]);
  if (c0 == 0xFF && (c1 & 0xE0) == 0xE0) return EKind::Mpeg;
  if (skip > 0) return EKind::Mpeg;  // ID3v2 then padding or junk: MPEG as the format expects
  const std::string ext = LowerExtension(path);
  if (ext == "mp3" || ext == "mp2" || ext == "mpga") return EKind::Mpeg;  // sync after junk
  return EKind::Unknown;
}

// The stream is declared first so that it outlives the parser reading it.
struct TOpened {
  EKind Kind = EKind::Unknown;
  std::unique_ptr<IOStream> S;
  std::unique_ptr<File> F;
};

enum class EOpen { Read, Write };

// One open per call: the sniffing and the parser share the stream, since
// every extra open and close costs as much as reading a small tag. Reads
// take our cached stream; writes our edit stream, which keeps TagLib's
// inserts and cuts in memory until the save is committed whole.
TOpened OpenFile(const std::string& path, bool readProperties, EOpen mode) {
  TOpened o;
  const char* fn = path.c_str();
  if (mode == EOpen::Read)
    o.S = std::make_unique<TReadStream>(fn);
  else
    o.S = std::make_unique<TEditStream>(fn);
  if (!o.S->isOpen()) {
    o.S.reset();
    return o;
  }
  o.Kind = SniffKind(*o.S, path);
  o.S->seek(0);
  IOStream* s = o.S.get();
  ID3v2::FrameFactory* frames = ID3v2::FrameFactory::instance();
  const auto style = AudioProperties::Average;
  switch (o.Kind) {
    case EKind::Mpeg: o.F = std::make_unique<MPEG::File>(s, frames, readProperties, style); break;
    case EKind::Flac: o.F = std::make_unique<FLAC::File>(s, frames, readProperties, style); break;
    case EKind::OggVorbis: o.F = std::make_unique<Ogg::Vorbis::File>(s, readProperties, style); break;
    case EKind::OggOpus: o.F = std::make_unique<Ogg::Opus::File>(s, readProperties, style); break;
    case EKind::OggFlac: o.F = std::make_unique<Ogg::FLAC::File>(s, readProperties, style); break;
    case EKind::OggSpeex: o.F = std::make_unique<Ogg::Speex::File>(s, readProperties, style); break;
    case EKind::Wav: o.F = std::make_unique<RIFF::WAV::File>(s, readProperties, style); break;
    case EKind::Aiff: o.F = std::make_unique<RIFF::AIFF::File>(s, readProperties, style); break;
    case EKind::Mp4: o.F = std::make_unique<MP4::File>(s, readProperties, style); break;
    case EKind::Asf: o.F = std::make_unique<ASF::File>(s, readProperties, style); break;
    case EKind::Ape: o.F = std::make_unique<APE::File>(s, readProperties, style); break;
    case EKind::WavPack: o.F = std::make_unique<WavPack::File>(s, readProperties, style); break;
    case EKind::Mpc: o.F = std::make_unique<MPC::File>(s, readProperties, style); break;
    case EKind::TrueAudio: o.F = std::make_unique<TrueAudio::File>(s, frames, readProperties, style); break;
    case EKind::Dsf:
    case EKind::Dff:
      o.F = std::make_unique<TDsdFile>(s, o.Kind == EKind::Dsf ? TDsdFile::EFormat::Dsf : TDsdFile::EFormat::Dff);
      break;
    case EKind::Unknown: break;
  }
  if (o.F && !o.F->isValid()) o.F.reset();
  return o;
}

/// The ID3v2 tag of formats that carry one; create makes it when missing.
ID3v2::Tag* Id3v2Of(const TOpened& o, bool create) {
  switch (o.Kind) {
    case EKind::Mpeg: return static_cast<MPEG::File*>(o.F.get())->ID3v2Tag(create);
    case EKind::Wav: return static_cast<RIFF::WAV::File*>(o.F.get())->ID3v2Tag();
    case EKind::Aiff: return static_cast<RIFF::AIFF::File*>(o.F.get())->tag();
    case EKind::TrueAudio: return static_cast<TrueAudio::File*>(o.F.get())->ID3v2Tag(create);
    case EKind::Dsf:
    case EKind::Dff: return static_cast<TDsdFile*>(o.F.get())->tag();
    case EKind::Flac: return static_cast<FLAC::File*>(o.F.get())->ID3v2Tag(false);
    default: return nullptr;
  }
}

Ogg::XiphComment* XiphOf(const TOpened& o) {
  switch (o.Kind) {
    case EKind::Flac: return static_cast<FLAC::File*>(o.F.get())->xiphComment(true);
    case EKind::OggVorbis:
    case EKind::OggOpus:
    case EKind::OggFlac:
    case EKind::OggSpeex: return dynamic_cast<Ogg::XiphComment*>(o.F->tag());
    default: return nullptr;
  }
}

/// The RIFF INFO fields of a WAV that stand for keys of our writes.
struct TInfoField {
  const char* Id;
  const char* Key;
  bool Number;  // compared by its leading number, as the write's number fields are
};
constexpr TInfoField kInfoFields[] = {{"INAM", "TITLE", false},  {"IART", "ARTIST", false}, {"IPRD", "ALBUM", false},
                                      {"ICMT", "COMMENT", false}, {"IGNR", "GENRE", false},  {"ICRD", "DATE", true},
                                      {"IPRT", "TRACKNUMBER", true}};

/// The tags our writes go to. For MPEG that is the ID3v2 tag alone: the
/// file's APE tag holds the host's per-track information and is never
/// rewritten here.
PropertyMap ReadProperties(const TOpened& o) {
  if (o.Kind == EKind::Mpeg) {
    // ID3v2 wins; an ID3v1 tag fills what it lacks. The APE tag is left
    // out: in these files it is the host's, not the track's tags.
    auto* mpeg = static_cast<MPEG::File*>(o.F.get());
    if (!mpeg->hasID3v2Tag()) return mpeg->hasID3v1Tag() ? mpeg->ID3v1Tag()->properties() : PropertyMap();
    PropertyMap map = mpeg->ID3v2Tag()->properties();
    if (mpeg->hasID3v1Tag()) {
      // The few fields of the old tag, straight from it, where the new one
      // has no such key.
      const ID3v1::Tag* v1 = mpeg->ID3v1Tag();
      const auto fill = [&](const char* key, const String& value) {
        if (!value.isEmpty() && !map.contains(key)) map.insert(key, StringList(value));
      };
      fill("TITLE", v1->title());
      fill("ARTIST", v1->artist());
      fill("ALBUM", v1->album());
      fill("COMMENT", v1->comment());
      fill("GENRE", v1->genre());
      if (v1->year() != 0) fill("DATE", String::number(int(v1->year())));
      if (v1->track() != 0) fill("TRACKNUMBER", String::number(int(v1->track())));
    }
    return map;
  }
  if (o.Kind == EKind::Wav) {
    // TagLib gives a WAV's fields through the common fields of both tags,
    // which makes a track total ("3/12") a bare number and leaves out every
    // other key of the ID3v2 tag, which a write would then drop. ID3v2 wins;
    // the INFO fields fill what it lacks, as stored.
    auto* wav = static_cast<RIFF::WAV::File*>(o.F.get());
    PropertyMap map = wav->hasID3v2Tag() ? wav->ID3v2Tag()->properties() : PropertyMap();
    if (wav->hasInfoTag())
      for (const TInfoField& f : kInfoFields) {
        const String value = wav->InfoTag()->fieldText(f.Id);
        if (!value.isEmpty() && !map.contains(f.Key)) map.insert(f.Key, StringList(value));
      }
    return map;
  }
  if (o.Kind == EKind::Dsf || o.Kind == EKind::Dff) return static_cast<TDsdFile*>(o.F.get())->properties();
  return o.F->properties();
}

/// Formats whose artist field holds one text: several artists are stored
/// joined by "; " there.
bool SingleArtistField(EKind kind) { return kind == EKind::Asf; }

String First(const PropertyMap& map, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const auto it = map.find(key);
    if (it != map.end() && !it->second.isEmpty()) return it->second.front();
  }
  return String();
}

/// The value lists of the keys a read hands out, found in one pass over the
/// map (whose keys are upper case): a look-up by key builds and upper-cases
/// a string each time, and a read makes twenty of them.
class TReadKeys {
public:
  enum EKey {
    kArtist, kAlbum, kTitle, kGenre, kComment, kDescription, kReplayGainT, kReplayGainA, kLabel, kPublisher,
    kOrganization, kAlbumArtist, kAlbumArtistSpaced, kLyrics, kUnsyncedLyrics, kComposer, kCopyright, kBpm, kDate,
    kYear, kTrackNumber, kCount
  };

  explicit TReadKeys(const PropertyMap& map) {
    static const char* const kNames[kCount] = {
        "ARTIST", "ALBUM",        "TITLE",       "GENRE",        "COMMENT",   "DESCRIPTION", "REPLAYGAIN_TRACK_GAIN",
        "REPLAYGAIN_ALBUM_GAIN",  "LABEL",       "PUBLISHER",    "ORGANIZATION", "ALBUMARTIST", "ALBUM ARTIST",
        "LYRICS", "UNSYNCEDLYRICS", "COMPOSER",  "COPYRIGHT",    "BPM",       "DATE",        "YEAR",
        "TRACKNUMBER"};
    for (const auto& [key, values] : map)
      for (int k = 0; k < kCount; ++k)
        if (!FValues[k] && key == kNames[k]) {
          FValues[k] = &values;
          break;
        }
  }
  /// The first value of the first of keys that has one, as First gives it.
  String First(std::initializer_list<EKey> keys) const {
    for (const EKey k : keys)
      if (FValues[k] && !FValues[k]->isEmpty()) return FValues[k]->front();
    return String();
  }
  String JoinedArtists() const { return FValues[kArtist] ? FValues[kArtist]->toString(String("\x07")) : String(); }

private:
  const StringList* FValues[kCount] = {};
};

// ---- Pictures ----

ByteVector PictureFromId3v2(ID3v2::Tag* tag) {
  if (!tag) return {};
  const ID3v2::FrameList& frames = tag->frameListMap()["APIC"];
  ByteVector first;
  for (ID3v2::Frame* frame : frames) {
    auto* pic = dynamic_cast<ID3v2::AttachedPictureFrame*>(frame);
    if (!pic) continue;
    if (pic->type() == ID3v2::AttachedPictureFrame::FrontCover) return pic->picture();
    if (first.isEmpty()) first = pic->picture();
  }
  return first;
}

ByteVector PictureFromFlacList(const List<FLAC::Picture*>& list) {
  ByteVector first;
  for (FLAC::Picture* pic : list) {
    if (pic->type() == FLAC::Picture::FrontCover) return pic->data();
    if (first.isEmpty()) first = pic->data();
  }
  return first;
}

ByteVector ReadPicture(const TOpened& o) {
  switch (o.Kind) {
    case EKind::Flac: {
      auto* flac = static_cast<FLAC::File*>(o.F.get());
      ByteVector p = PictureFromFlacList(flac->pictureList());
      if (p.isEmpty() && flac->hasXiphComment()) p = PictureFromFlacList(flac->xiphComment()->pictureList());
      if (p.isEmpty()) p = PictureFromId3v2(flac->ID3v2Tag(false));
      return p;
    }
    case EKind::OggVorbis:
    case EKind::OggOpus:
    case EKind::OggFlac:
    case EKind::OggSpeex: {
      Ogg::XiphComment* x = XiphOf(o);
      return x ? PictureFromFlacList(x->pictureList()) : ByteVector();
    }
    case EKind::Mp4: {
      MP4::Tag* tag = static_cast<MP4::File*>(o.F.get())->tag();
      if (!tag || !tag->contains("covr")) return {};
      const MP4::CoverArtList covers = tag->item("covr").toCoverArtList();
      return covers.isEmpty() ? ByteVector() : covers.front().data();
    }
    case EKind::Asf: {
      ASF::Tag* tag = static_cast<ASF::File*>(o.F.get())->tag();
      if (!tag || !tag->contains("WM/Picture")) return {};
      const ASF::AttributeList list = tag->attribute("WM/Picture");
      for (const ASF::Attribute& a : list) {
        const ASF::Picture pic = a.toPicture();
        if (pic.isValid()) return pic.picture();
      }
      return {};
    }
    case EKind::Ape:
    case EKind::WavPack:
    case EKind::Mpc: {
      auto* ape = dynamic_cast<APE::Tag*>(o.Kind == EKind::Ape       ? static_cast<APE::File*>(o.F.get())->APETag()
                                          : o.Kind == EKind::WavPack ? static_cast<WavPack::File*>(o.F.get())->APETag()
                                                                     : static_cast<MPC::File*>(o.F.get())->APETag());
      if (!ape) return {};
      const auto it = ape->itemListMap().find("COVER ART (FRONT)");
      if (it == ape->itemListMap().end()) return {};
      const ByteVector v = it->second.binaryData();
      const int nul = v.find('\0');  // "file name\0data"
      return nul < 0 ? ByteVector() : v.mid(unsigned(nul) + 1);
    }
    default: return PictureFromId3v2(Id3v2Of(o, false));
  }
}

const char* MimeOf(const ByteVector& d) {
  if (d.startsWith(ByteVector("\x89PNG", 4))) return "image/png";
  if (d.startsWith(ByteVector("GIF8", 4))) return "image/gif";
  if (d.startsWith(ByteVector("BM", 2))) return "image/bmp";
  return "image/jpeg";
}

void ReplaceId3v2Picture(ID3v2::Tag* tag, const ByteVector& data) {
  for (ID3v2::Frame* frame : ID3v2::FrameList(tag->frameListMap()["APIC"])) {
    auto* pic = dynamic_cast<ID3v2::AttachedPictureFrame*>(frame);
    if (pic && pic->type() == ID3v2::AttachedPictureFrame::FrontCover) tag->removeFrame(frame, true);
  }
  if (data.isEmpty()) return;
  auto* pic = new ID3v2::AttachedPictureFrame;
  pic->setType(ID3v2::AttachedPictureFrame::FrontCover);
  pic->setMimeType(MimeOf(data));
  pic->setPicture(data);
  tag->addFrame(pic);
}

FLAC::Picture* NewFlacPicture(const ByteVector& data) {
  auto* pic = new FLAC::Picture;
  pic->setType(FLAC::Picture::FrontCover);
  pic->setMimeType(MimeOf(data));
  pic->setData(data);
  return pic;
}

/// The front covers of a picture list. Takes the list by value and lets it
/// go before the caller removes anything: a copy shares the owner's
/// self-deleting list, and removing while a copy lives makes the copy free
/// the removed pictures a second time.
std::vector<FLAC::Picture*> FrontCovers(List<FLAC::Picture*> list) {
  std::vector<FLAC::Picture*> covers;
  for (FLAC::Picture* pic : list)
    if (pic->type() == FLAC::Picture::FrontCover) covers.push_back(pic);
  return covers;
}

bool WritePicture(TOpened& o, const ByteVector& data) {
  switch (o.Kind) {
    case EKind::Flac: {
      auto* flac = static_cast<FLAC::File*>(o.F.get());
      const std::vector<FLAC::Picture*> covers = FrontCovers(flac->pictureList());
      for (FLAC::Picture* p : covers) flac->removePicture(p, true);
      if (!data.isEmpty()) flac->addPicture(NewFlacPicture(data));
      return true;
    }
    case EKind::OggVorbis:
    case EKind::OggOpus:
    case EKind::OggFlac:
    case EKind::OggSpeex: {
      Ogg::XiphComment* x = XiphOf(o);
      if (!x) return false;
      const std::vector<FLAC::Picture*> covers = FrontCovers(x->pictureList());
      for (FLAC::Picture* p : covers) x->removePicture(p, true);
      if (!data.isEmpty()) x->addPicture(NewFlacPicture(data));
      return true;
    }
    case EKind::Mp4: {
      MP4::Tag* tag = static_cast<MP4::File*>(o.F.get())->tag();
      if (!tag) return false;
      if (data.isEmpty()) {
        tag->removeItem("covr");
      } else {
        const auto format = data.startsWith(ByteVector("\x89PNG", 4)) ? MP4::CoverArt::PNG
                            : data.startsWith(ByteVector("GIF8", 4))  ? MP4::CoverArt::GIF
                            : data.startsWith(ByteVector("BM", 2))    ? MP4::CoverArt::BMP
                                                                      : MP4::CoverArt::JPEG;
        MP4::CoverArtList list;
        list.append(MP4::CoverArt(format, data));
        tag->setItem("covr", MP4::Item(list));
      }
      return true;
    }
    case EKind::Asf: {
      ASF::Tag* tag = static_cast<ASF::File*>(o.F.get())->tag();
      if (!tag) return false;
      tag->removeItem("WM/Picture");
      if (!data.isEmpty()) {
        ASF::Picture pic;
        pic.setType(ASF::Picture::FrontCover);
        pic.setMimeType(MimeOf(data));
        pic.setPicture(data);
        tag->setAttribute("WM/Picture", ASF::Attribute(pic));
      }
      return true;
    }
    default: {
      ID3v2::Tag* tag = Id3v2Of(o, true);
      if (!tag) return false;
      ReplaceId3v2Picture(tag, data);
      return true;
    }
  }
}

// ---- Audio properties ----

/// Length in ms, bitrate in kbit/s, sample rate in Hz, channels.
struct TFigures {
  int32_t LengthMs = 0;
  int32_t Bitrate = 0;
  int32_t SampleRate = 0;
  int32_t Channels = 0;
};

/// Milliseconds of a sample count the way the programs' decoder reports a
/// length: the seconds held in single precision, then truncated.
int32_t SamplesToMs(int64_t samples, int sampleRate) {
  if (samples <= 0 || sampleRate <= 0) return 0;
  const float seconds = static_cast<float>(double(samples) / double(sampleRate));
  return int32_t(std::min(2147483647.0, std::trunc(double(seconds) * 1000.0)));
}

/// The samples a gapless decoder plays of an MPEG layer III file whose Info
/// (or Xing) frame gives its frame count: the frames less the encoder delay
/// and padding of its LAME tag, less the decoder delay of 529 samples that
/// the decoder counts at both ends. -1 when the file has no such frame, so
/// the header figure stands.
int64_t MpegGaplessSamples(IOStream& stream, long firstFrame, int sampleRate) {
  constexpr int64_t kDecoderDelay = 529;
  if (firstFrame < 0 || sampleRate <= 0) return -1;
  unsigned char b[256];
  stream.seek(firstFrame);
  const ByteVector block = stream.readBlock(sizeof b);
  if (block.size() != sizeof b) return -1;
  std::memcpy(b, block.data(), sizeof b);
  const auto be32 = [&](size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | uint32_t(b[at + 3]);
  };
  const uint32_t h = be32(0);
  const uint32_t version = (h >> 19) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  if ((h & 0xffe00000u) != 0xffe00000u || version == 1 || ((h >> 17) & 3) != 1 || ((h >> 12) & 15) == 15 ||
      ((h >> 10) & 3) == 3)
    return -1;
  const bool lsf = version != 3;
  const bool mono = ((h >> 6) & 3) == 3;
  size_t p = 4 + (lsf ? (mono ? 9 : 17) : (mono ? 17 : 32));  // past the side information
  if (std::memcmp(b + p, "Xing", 4) != 0 && std::memcmp(b + p, "Info", 4) != 0) return -1;
  const uint32_t flags = be32(p + 4);
  p += 8;
  if (!(flags & 1)) return -1;
  const int64_t frames = be32(p);
  p += 4;
  if (flags & 2) p += 4;    // byte count
  if (flags & 4) p += 100;  // table of contents
  if (flags & 8) p += 4;    // quality
  const int64_t total = frames * (lsf ? 576 : 1152);
  if (frames <= 0) return -1;
  if (p + 24 > sizeof b || (std::memcmp(b + p, "LAME", 4) != 0 && std::memcmp(b + p, "Lavf", 4) != 0 &&
                            std::memcmp(b + p, "Lavc", 4) != 0))
    return total;
  p += 21;  // encoder, revision, low-pass, peak, two gains, flags, bitrate
  const uint32_t pads = uint32_t(b[p]) << 16 | uint32_t(b[p + 1]) << 8 | uint32_t(b[p + 2]);
  const int64_t startPad = pads >> 12, endPad = pads & 0xfff;
  return std::max<int64_t>(0, total - (startPad + kDecoderDelay) - std::max<int64_t>(0, endPad - kDecoderDelay));
}

/// The playable length of an MP4 file's first sound track in ms, from its
/// edit list: the media header's duration also counts the encoder's priming
/// samples, which a decoder drops. -1 when the file has no usable edit list.
int32_t Mp4EditedLengthMs(IOStream& s) {
  const long fileEnd = s.length();
  // Reads the header of the atom at pos: its type, where its body starts
  // and where it ends.
  const auto atomAt = [&](long pos, long end, std::string& type, long& body, long& next) {
    if (pos + 8 > end) return false;
    s.seek(pos);
    const ByteVector h = s.readBlock(16);
    if (h.size() < 8) return false;
    long long size = h.toUInt(0U, true);
    type.assign(h.data() + 4, 4);
    body = pos + 8;
    if (size == 1) {
      if (h.size() < 16) return false;
      size = static_cast<long long>(h.toLongLong(8U, true));
      body = pos + 16;
    } else if (size == 0) {
      size = end - pos;
    }
    if (size < body - pos || pos + size > end) return false;
    next = long(pos + size);
    return true;
  };
  const auto find = [&](long from, long end, const char* want, long& body, long& atomEnd) {
    std::string type;
    long b = 0, n = 0;
    for (long pos = from; atomAt(pos, end, type, b, n); pos = n)
      if (type == want) {
        body = b;
        atomEnd = n;
        return true;
      }
    return false;
  };
  long moov = 0, moovEnd = 0, mvhd = 0, mvhdEnd = 0;
  if (!find(0, fileEnd, "moov", moov, moovEnd) || !find(moov, moovEnd, "mvhd", mvhd, mvhdEnd)) return -1;
  s.seek(mvhd);
  const ByteVector mv = s.readBlock(32);
  if (mv.size() < 32) return -1;
  const uint32_t timescale = mv[0] == 1 ? mv.toUInt(20U, true) : mv.toUInt(12U, true);
  if (timescale == 0) return -1;
  std::string type;
  long b = 0, n = 0;
  for (long pos = moov; atomAt(pos, moovEnd, type, b, n); pos = n) {
    if (type != "trak") continue;
    long mdia = 0, mdiaEnd = 0, hdlr = 0, hdlrEnd = 0, edts = 0, edtsEnd = 0, elst = 0, elstEnd = 0;
    if (!find(b, n, "mdia", mdia, mdiaEnd) || !find(mdia, mdiaEnd, "hdlr", hdlr, hdlrEnd)) continue;
    s.seek(hdlr + 8);
    if (s.readBlock(4) != ByteVector("soun", 4)) continue;
    if (!find(b, n, "edts", edts, edtsEnd) || !find(edts, edtsEnd, "elst", elst, elstEnd)) return -1;
    s.seek(elst);
    const ByteVector head = s.readBlock(8);
    if (head.size() < 8) return -1;
    const bool wide = head[0] == 1;
    const uint32_t count = head.toUInt(4U, true);
    const unsigned entryBytes = wide ? 20 : 12;
    if (count == 0 || count > 64 || elst + 8 + long(count * entryBytes) > elstEnd) return -1;
    const ByteVector entries = s.readBlock(count * entryBytes);
    if (entries.size() < count * entryBytes) return -1;
    unsigned long long total = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const unsigned at = i * entryBytes;
      const unsigned long long duration = wide ? entries.toLongLong(at, true) : entries.toUInt(at, true);
      const long long mediaTime = wide ? entries.toLongLong(at + 8, true) : int32_t(entries.toUInt(at + 4, true));
      if (mediaTime != -1) total += duration;  // -1: an empty edit, a pause before the media
    }
    if (total == 0) return -1;
    return SamplesToMs(int64_t(total), int(timescale));
  }
  return -1;
}

/// The figures of an opened file whose properties were read; false when
/// the parser gave none.
bool ReadFigures(TOpened& o, TFigures& f) {
  if (o.Kind == EKind::Dsf || o.Kind == EKind::Dff) {
    const auto& p = static_cast<TDsdFile*>(o.F.get())->Properties();
    f = {p.LengthMs, p.BitrateKbps, p.SampleRate, p.Channels};
    return true;
  }
  const AudioProperties* p = o.F->audioProperties();
  if (!p) return false;
  f = {p->lengthInMilliseconds(), p->bitrate(), p->sampleRate(), p->channels()};
  // Exact lengths where the header counts samples; the others keep the
  // parser's figure.
  int64_t samples = -1;
  switch (o.Kind) {
    case EKind::Mpeg:
      if (o.S) samples = MpegGaplessSamples(*o.S, static_cast<MPEG::File*>(o.F.get())->firstFrameOffset(), f.SampleRate);
      break;
    case EKind::Flac: samples = int64_t(static_cast<const FLAC::Properties*>(p)->sampleFrames()); break;
    case EKind::Wav: samples = int64_t(static_cast<const RIFF::WAV::Properties*>(p)->sampleFrames()); break;
    case EKind::Mp4:
      if (o.S) {
        if (const int32_t ms = Mp4EditedLengthMs(*o.S); ms > 0) f.LengthMs = ms;
      }
      break;
    default: break;
  }
  if (samples > 0) f.LengthMs = SamplesToMs(samples, f.SampleRate);
  return true;
}

/// The figures of the file the last read opened, with what identified the
/// file then. A read of the properties right after a tag read of the same
/// unchanged file (the programs do that for every new file) takes them from
/// here instead of opening the file a second time. Callers serialize every
/// call, so it needs no lock.
struct TFiguresMemo {
  bool Valid = false;
  std::string Path;
  struct stat St {};
  TFigures Figures;
};

TFiguresMemo GMemo;

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

void Remember(const std::string& path, const TOpened& o, const TFigures& f) {
  const auto* rs = dynamic_cast<const TReadStream*>(o.S.get());
  GMemo.Valid = rs != nullptr;
  if (!rs) return;
  GMemo.Path = path;
  GMemo.St = rs->Stat();
  GMemo.Figures = f;
}

bool Remembered(const std::string& path, TFigures& f) {
  if (!GMemo.Valid || GMemo.Path != path) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !SameFile(st, GMemo.St)) return false;
  f = GMemo.Figures;
  return true;
}

void Forget() { GMemo.Valid = false; }

// ---- Saving ----

/// Saves without touching tags we did not write: for MPEG only the ID3
/// tags, with nothing stripped, so the APE tag stays byte for byte. TagLib
/// saves into the edit stream; the file changes only at the commit, all at
/// once or not at all. The result is the entry point's: 0, or why not.
int32_t Save(TOpened& o) {
  // A file that may not be written says why, where TagLib would say only no.
  if (const auto* e = dynamic_cast<const TEditStream*>(o.S.get()); e && e->readOnly() && e->OpenError() != 0)
    return kTagLibErrSystem - std::clamp(e->OpenError(), 1, kTagLibErrnoSpan - 1);
  bool saved = false;
  if (o.Kind == EKind::Mpeg) {
    auto* mpeg = static_cast<MPEG::File*>(o.F.get());
    const int tags = MPEG::File::ID3v2 | (mpeg->hasID3v1Tag() ? MPEG::File::ID3v1 : 0);
    saved = mpeg->save(tags, File::StripNone, ID3v2::v4, File::DoNotDuplicate);
  } else if (o.Kind == EKind::Wav) {
    saved = static_cast<RIFF::WAV::File*>(o.F.get())->save(RIFF::WAV::File::AllTags, File::StripNone, ID3v2::v4);
  } else {
    saved = o.F->save();
  }
  auto* edits = dynamic_cast<TEditStream*>(o.S.get());
  if (!saved || !edits) return kTagLibErrSave;
  bool newFileRefused = false;
  const int err = edits->Commit(nullptr, &newFileRefused);
  if (err == 0) return 0;
  return (newFileRefused ? kTagLibErrNewFile : kTagLibErrSystem) - std::clamp(err, 1, kTagLibErrnoSpan - 1);
}

/// Sets key to text, or removes it for an empty text; a null slot leaves it.
void SetText(PropertyMap& map, const char* key, BSTR* slot) {
  if (!slot) return;
  const String text = FromBstr(*slot);
  if (text.isEmpty())
    map.erase(key);
  else
    map.replace(key, StringList(text));
}

/// s without the blanks and control characters around it.
std::wstring Trimmed(const String& s) {
  const std::wstring w = s.toWString();
  const auto blank = [](wchar_t c) { return c <= L' ' || std::iswspace(wint_t(c)); };
  size_t from = 0, to = w.size();
  while (from < to && blank(w[from])) ++from;
  while (to > from && blank(w[to - 1])) --to;
  return w.substr(from, to - from);
}

/// Sets the comment, but keeps the file's where the two differ only in the
/// blanks around them: a comment that came trimmed from a cache row keeps
/// its closing line break across a write of the other fields.
void SetComment(PropertyMap& map, BSTR* slot) {
  if (!slot) return;
  const String existing = First(map, {"COMMENT"});
  if (!existing.isEmpty() && Trimmed(existing) == Trimmed(FromBstr(*slot))) return;
  SetText(map, "COMMENT", slot);
}

/// Writes a number field, but only when the number changes: a full date
/// ("2001-05-03") or a track total ("3/12") in the file survives a write of
/// the same year or track.
void SetNumber(PropertyMap& map, const char* key, const uint32_t* value) {
  if (!value) return;
  const String existing = First(map, {key});
  if (!existing.isEmpty() && LeadingNumber(existing) == *value) return;
  if (*value == 0)
    map.erase(key);
  else
    map.replace(key, StringList(String::number(int(*value))));
}

/// Sets a WAV's INFO fields to the written keys, leaving each field that
/// already says the same as it is: the same track in "3/12" keeps its total.
void ApplyToInfo(RIFF::Info::Tag* info, const PropertyMap& map) {
  for (const TInfoField& f : kInfoFields) {
    const String want = First(map, {f.Key});
    const String have = info->fieldText(f.Id);
    if (f.Number ? LeadingNumber(have) == LeadingNumber(want) : have == want) continue;
    if (want.isEmpty())
      info->removeField(f.Id);
    else
      info->setFieldText(f.Id, want);
  }
}

void ApplyToId3v1(ID3v1::Tag* tag, const TTaggerData& d) {
  const auto text = [](BSTR* slot) { return FromBstr(*slot); };
  if (d.title) tag->setTitle(text(d.title));
  if (d.artist) tag->setArtist(text(d.artist).substr(0, 30));
  if (d.album) tag->setAlbum(text(d.album));
  if (d.comment) tag->setComment(text(d.comment));
  if (d.genre) tag->setGenre(text(d.genre));
  if (d.year && LeadingNumber(String::number(int(tag->year()))) != *d.year) tag->setYear(*d.year);
  if (d.tracknumber && tag->track() != *d.tracknumber) tag->setTrack(*d.tracknumber);
}

int32_t DoWriteTag(BSTR fn, const TTaggerData& d) {
  if (!fn) return kTagLibErrArgument;
  Forget();
  const std::string path = FileNameOf(fn);
  TTrackLock hold;
  if (hold.Take(path, lkExclusive, kTrackWriteLockWaitMs) == lrBusy) return kTagLibErrBusy;
  TOpened o = OpenFile(path, false, EOpen::Write);
  if (!o.F) return kTagLibErrOpen;
  if (o.F->readOnly()) return kTagLibErrSave;

  PropertyMap map = ReadProperties(o);
  if (d.artist) {
    const String artists = FromBstr(*d.artist);
    const StringList names = StringList::split(artists, "\x07");
    if (artists.isEmpty())
      map.erase("ARTIST");
    else if (SingleArtistField(o.Kind))
      map.replace("ARTIST", StringList(names.toString("; ")));
    else
      map.replace("ARTIST", names);
  }
  SetText(map, "ALBUM", d.album);
  SetText(map, "TITLE", d.title);
  SetText(map, "GENRE", d.genre);
  SetComment(map, d.comment);
  SetNumber(map, "DATE", d.year);
  SetNumber(map, "TRACKNUMBER", d.tracknumber);
  SetText(map, "REPLAYGAIN_TRACK_GAIN", d.replaygain_t);
  SetText(map, "REPLAYGAIN_ALBUM_GAIN", d.replaygain_a);
  SetText(map, "LABEL", d.publisher);
  SetText(map, "ALBUMARTIST", d.albumartist);
  SetText(map, "LYRICS", d.lyrics);
  SetText(map, "COMPOSER", d.composer);
  SetText(map, "COPYRIGHT", d.copyright);
  SetText(map, "BPM", d.bpm);

  if (o.Kind == EKind::Mpeg) {
    auto* mpeg = static_cast<MPEG::File*>(o.F.get());
    mpeg->ID3v2Tag(true)->setProperties(map);
    if (mpeg->hasID3v1Tag()) ApplyToId3v1(mpeg->ID3v1Tag(), d);
  } else if (o.Kind == EKind::Wav) {
    auto* wav = static_cast<RIFF::WAV::File*>(o.F.get());
    wav->ID3v2Tag()->setProperties(map);
    ApplyToInfo(wav->InfoTag(), map);
  } else if (ID3v2::Tag* id3 = (o.Kind == EKind::Dsf || o.Kind == EKind::Dff || o.Kind == EKind::Aiff)
                                   ? Id3v2Of(o, true)
                                   : nullptr) {
    id3->setProperties(map);
  } else {
    o.F->setProperties(map);
  }
  return Save(o);
}

int32_t DoReadTag(BSTR fn, const TTaggerData& d) {
  if (!fn) return kTagLibErrArgument;
  const std::string path = FileNameOf(fn);
  // No write of ours is half done while the tags are read.
  TTrackLock hold;
  if (hold.Take(path, lkShared, kTrackReadLockWaitMs) == lrBusy) return kTagLibErrBusy;
  // With the audio properties: they cost a few header reads more, and
  // spare the properties call that follows a file's first read its own open.
  TOpened o = OpenFile(path, true, EOpen::Read);
  Forget();
  if (!o.F) return kTagLibErrOpen;
  if (TFigures f; ReadFigures(o, f)) Remember(path, o, f);
  const PropertyMap map = ReadProperties(o);
  using K = TReadKeys;
  const TReadKeys keys(map);
  Put(d.artist, keys.JoinedArtists());
  Put(d.album, keys.First({K::kAlbum}));
  Put(d.title, keys.First({K::kTitle}));
  Put(d.genre, keys.First({K::kGenre}));
  Put(d.comment, keys.First({K::kComment, K::kDescription}));
  Put(d.replaygain_t, keys.First({K::kReplayGainT}));
  Put(d.replaygain_a, keys.First({K::kReplayGainA}));
  Put(d.publisher, keys.First({K::kLabel, K::kPublisher, K::kOrganization}));
  Put(d.albumartist, keys.First({K::kAlbumArtist, K::kAlbumArtistSpaced}));
  Put(d.lyrics, keys.First({K::kLyrics, K::kUnsyncedLyrics}));
  Put(d.composer, keys.First({K::kComposer}));
  Put(d.copyright, keys.First({K::kCopyright}));
  Put(d.bpm, keys.First({K::kBpm}));
  if (d.year) *d.year = LeadingNumber(keys.First({K::kDate, K::kYear}));
  if (d.tracknumber) *d.tracknumber = LeadingNumber(keys.First({K::kTrackNumber}));
  if (d.picture_data) {
    ByteVector pic;
    if (d.need_picture) pic = ReadPicture(o);
    if (pic.size() > kMaxPictureBytes) pic.clear();
    *d.picture_data = SysAllocStringByteLen(pic.data(), pic.size());
  }
  return 0;
}

/// Frees what a failed read already returned, so the caller sees nulls.
void FreeOutputs(const TTaggerData& d) {
  for (BSTR* slot : {d.picture_data, d.artist, d.album, d.title, d.genre, d.comment, d.replaygain_t, d.replaygain_a,
                     d.publisher, d.albumartist, d.lyrics, d.composer, d.copyright, d.bpm}) {
    if (slot) {
      SysFreeString(*slot);
      *slot = nullptr;
    }
  }
}

}  // namespace

KV_EXPORT int32_t ReadTag(BSTR fn, TTaggerData data) {
  int32_t result;
  try {
    result = DoReadTag(fn, data);
  } catch (...) {
    result = kTagLibErrInternal;
  }
  if (result != 0) FreeOutputs(data);
  return result;
}

KV_EXPORT int32_t WriteTag(BSTR fn, TTaggerData data) {
  try {
    return DoWriteTag(fn, data);
  } catch (...) {
    return kTagLibErrInternal;
  }
}

KV_EXPORT int32_t WriteArtwork(BSTR fn, BSTR picture_data) {
  try {
    if (!fn) return kTagLibErrArgument;
    const unsigned size = SysStringByteLen(picture_data);
    if (size > kMaxPictureBytes) return kTagLibErrArgument;
    Forget();
    const std::string path = FileNameOf(fn);
    TTrackLock hold;
    if (hold.Take(path, lkExclusive, kTrackWriteLockWaitMs) == lrBusy) return kTagLibErrBusy;
    TOpened o = OpenFile(path, false, EOpen::Write);
    if (!o.F) return kTagLibErrOpen;
    if (o.F->readOnly()) return kTagLibErrSave;
    const ByteVector data(reinterpret_cast<const char*>(picture_data), size);
    if (!WritePicture(o, data)) return kTagLibErrSave;
    return Save(o);
  } catch (...) {
    return kTagLibErrInternal;
  }
}

KV_EXPORT int32_t ReadAudioProperties(BSTR fn, int32_t* length, int32_t* bitrate, int32_t* samplerate,
                                      int32_t* channels) {
  try {
    if (!fn) return kTagLibErrArgument;
    const std::string path = FileNameOf(fn);
    TFigures f;
    if (!Remembered(path, f)) {
      TTrackLock hold;
      if (hold.Take(path, lkShared, kTrackReadLockWaitMs) == lrBusy) return kTagLibErrBusy;
      TOpened o = OpenFile(path, true, EOpen::Read);
      Forget();
      if (!o.F || !ReadFigures(o, f)) return kTagLibErrOpen;
      Remember(path, o, f);
    }
    if (length) *length = f.LengthMs;
    if (bitrate) *bitrate = f.Bitrate;
    if (samplerate) *samplerate = f.SampleRate;
    if (channels) *channels = f.Channels;
    return 0;
  } catch (...) {
    return kTagLibErrInternal;
  }
}

KV_EXPORT void TagLib_SetTagCodePage(uint32_t new_cp) {
  try {
    (void)GFrameEncodingSet;
    GCodePage.SetCodePage(new_cp);
    // 0 gives TagLib its own Latin-1 handling back.
    ID3v1::Tag::setStringHandler(GCodePage.Active() ? &GId3v1Strings : nullptr);
    ID3v2::Tag::setLatin1StringHandler(GCodePage.Active() ? &GId3v2Latin1 : nullptr);
  } catch (...) {
  }
}
