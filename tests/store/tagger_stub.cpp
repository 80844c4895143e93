/*
 * Exported C functions that answer the binding's read, write, artwork and audio-property calls
 * from one shared TStubState. A test reaches that state through StubState(), scripts the answers,
 * makes its calls, and then reads back the counts and values that were passed. Read fills every
 * output slot from the state, write copies what it received into the Written fields, and a write
 * can also rename a file and end the process. Defining STUB_PARTIAL leaves out the artwork,
 * audio-property and code-page functions.
 */
#include "tagger_stub.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "store/TaggerAbi.h"

// Default visibility with C linkage keeps the names unmangled and exported, so they can be looked
// up by name.
#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// One state per loaded copy of this code; every exported function reads and writes it.
TStubState GState;

// A null string gives an empty result. The length comes from SysStringLen rather than a
// terminator.
std::u16string Text(const char16_t* s) { return s ? std::u16string(s, SysStringLen(s)) : std::u16string(); }

// Output slots left null by the caller are skipped, so a read may ask for only some fields.
void Put(BSTR* slot, const std::u16string& s) {
  if (slot) *slot = SysAllocStringLen(s.data(), uint32_t(s.size()));
}

}  // namespace

STUB_EXPORT TStubState* StubState() { return &GState; }

STUB_EXPORT int32_t ReadTag(BSTR fn, TTaggerData d) {
  ++GState.ReadCalls;
  GState.FileName = Text(fn);
  GState.NeedPicture = d.need_picture;
  // Filled even when failing, the way a library that gave up halfway
  // would: the caller must free these too.
  Put(d.artist, GState.Artist);
  Put(d.title, u"Title");
  Put(d.album, u"Album");
  Put(d.genre, u"Genre");
  Put(d.comment, u"Comment");
  Put(d.replaygain_t, u"-6.5 dB");
  Put(d.replaygain_a, u"-7 dB");
  Put(d.publisher, u"Publisher");
  Put(d.albumartist, u"Album Artist");
  Put(d.lyrics, u"Lyrics");
  Put(d.composer, u"Composer");
  Put(d.copyright, u"Copyright");
  Put(d.bpm, u"128");
  // A picture is written only when the caller both gave a slot and asked for it through
  // need_picture.
  if (d.picture_data && d.need_picture)
    *d.picture_data = SysAllocStringByteLen(GState.Picture.data(), uint32_t(GState.Picture.size()));
  if (d.year) *d.year = GState.Year;
  if (d.tracknumber) *d.tracknumber = GState.Track;
  return GState.Result;
}

STUB_EXPORT int32_t WriteTag(BSTR fn, TTaggerData d) {
  ++GState.WriteCalls;
  GState.FileName = Text(fn);
  // Index 0 holds nullptr and the loop starts at 1, so WriteNulls[0] is never set here. Indices 1
  // to 16 follow this order of record fields.
  void* fields[17] = {nullptr,       d.picture_data, d.artist,    d.album,    d.title,   d.genre,
                      d.comment,     d.year,         d.tracknumber, d.replaygain_t, d.replaygain_a, d.publisher,
                      d.albumartist, d.lyrics,       d.composer,  d.copyright, d.bpm};
  for (int i = 1; i < 17; ++i) GState.WriteNulls[i] = fields[i] == nullptr;
  GState.WrittenArtist = d.artist ? Text(*d.artist) : u"";
  GState.WrittenTitle = d.title ? Text(*d.title) : u"";
  GState.WrittenYear = d.year ? *d.year : 0;
  GState.WrittenTrack = d.tracknumber ? *d.tracknumber : 0;
  // The rename happens only when ReplaceFrom is set. The process exits only if the rename
  // succeeded and ExitAfterReplace is true, and otherwise the write goes on to return.
  if (!GState.ReplaceFrom.empty() && std::rename(GState.ReplaceFrom.c_str(), GState.ReplaceTo.c_str()) == 0 &&
      GState.ExitAfterReplace)
    ::_exit(kStubExitAfterReplace);
  // WriteFails takes priority over Result for writes only, and the value is kTagLibErrSystem minus
  // ENOSPC.
  return GState.WriteFails ? kTagLibErrSystem - ENOSPC : GState.Result;
}

#ifndef STUB_PARTIAL
STUB_EXPORT int32_t WriteArtwork(BSTR fn, BSTR picture) {
  ++GState.ArtworkCalls;
  GState.FileName = Text(fn);
  GState.WrittenPicture.assign(reinterpret_cast<const char*>(picture), SysStringByteLen(picture));
  return GState.Result;
}

// Answers the same fixed properties for any file, and only Result varies.
STUB_EXPORT int32_t ReadAudioProperties(BSTR, int32_t* length, int32_t* bitrate, int32_t* samplerate,
                                        int32_t* channels) {
  *length = 1000;
  *bitrate = 192;
  *samplerate = 44100;
  *channels = 2;
  return GState.Result;
}

// Accepts the code page and ignores it.
STUB_EXPORT void TagLib_SetTagCodePage(uint32_t) {}
#endif
