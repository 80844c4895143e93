#pragma once

// What crosses the boundary between the programs and the outside tag
// library (libkestrova_taglib.so, or the helper process serving the same
// calls). Both sides compile this header; nothing here may depend on Qt.
//
// Strings are BSTRs (platform/bstr.h). The caller allocates and frees every
// input; every string the library returns belongs to the caller, who frees
// it with SysFreeString whatever the result. A result of 0 means success.

#include <cstddef>
#include <cstdint>

#include "platform/bstr.h"

extern "C" {

/// The tag record, passed by value. Read calls aim every pointer at a
/// caller's local that receives the value; write calls give the values, and
/// a null pointer leaves that tag as it is in the file. Field order is
/// fixed; on 32-bit builds the record is 68 bytes (17 four-byte fields), on
/// 64-bit builds the pointers take the platform's size and alignment.
struct TTaggerData {
  int32_t need_picture;   // read: -1 when the picture is wanted, else 0; write: 0
  BSTR* picture_data;     // read: receives the picture file's bytes; write: null
  BSTR* artist;           // several artists are joined by BEL (7)
  BSTR* album;
  BSTR* title;
  BSTR* genre;
  BSTR* comment;
  uint32_t* year;         // 0 for none
  uint32_t* tracknumber;  // 0 for none
  BSTR* replaygain_t;     // read only: write calls pass null
  BSTR* replaygain_a;     // read only
  BSTR* publisher;
  BSTR* albumartist;
  BSTR* lyrics;           // read only
  BSTR* composer;
  BSTR* copyright;
  BSTR* bpm;              // read only
};

typedef int32_t (*TReadTagProc)(BSTR fn, TTaggerData data);
typedef int32_t (*TWriteTagProc)(BSTR fn, TTaggerData data);
/// picture_data: a byte string holding a picture file (JPEG, PNG, ...).
typedef int32_t (*TWriteArtworkProc)(BSTR fn, BSTR picture_data);
/// length in milliseconds, bitrate in kbit/s, samplerate in Hz.
typedef int32_t (*TReadAudioPropertiesProc)(BSTR fn, int32_t* length, int32_t* bitrate, int32_t* samplerate,
                                            int32_t* channels);
/// The Windows code page of tags that are not Unicode (ID3v1, Latin-1 ID3v2).
typedef void (*TSetTagCodePageProc)(uint32_t new_cp);

}  // extern "C"

// Exported names, looked up in this order.
inline constexpr const char* kTagLibEntryNames[] = {"ReadTag", "WriteTag", "WriteArtwork", "ReadAudioProperties",
                                                    "TagLib_SetTagCodePage"};

// Results of our library besides 0.
inline constexpr int32_t kTagLibErrArgument = -1;     // null file name or record pointer misuse
inline constexpr int32_t kTagLibErrOpen = -2;         // missing, unreadable or not a known format
inline constexpr int32_t kTagLibErrSave = -3;         // the file could not be written
inline constexpr int32_t kTagLibErrInternal = -4;     // out of memory or a failure inside the library
/// The program's answer when the library lacks ReadAudioProperties.
inline constexpr int32_t kTagLibErrNoEntryPoint = -5;
/// Another writer kept the track past the bounded wait; nothing was read or changed.
inline constexpr int32_t kTagLibErrBusy = -6;
/// A save the system refused: kTagLibErrSystem - errno.
inline constexpr int32_t kTagLibErrSystem = -1000;
/// A save that needs a new file beside the old one, which the folder
/// refused (the file itself may be writable): kTagLibErrNewFile - errno.
inline constexpr int32_t kTagLibErrNewFile = -2000;
/// The errno values the two codes above can carry: 1 to kTagLibErrnoSpan - 1.
inline constexpr int32_t kTagLibErrnoSpan = 1000;

// The field order is the contract: pin it.
static_assert(offsetof(TTaggerData, need_picture) == 0);
static_assert(offsetof(TTaggerData, picture_data) == alignof(BSTR*) * ((4 + alignof(BSTR*) - 1) / alignof(BSTR*)));
#define KV_TAGGER_FIELD_AFTER(field, prev) \
  static_assert(offsetof(TTaggerData, field) == offsetof(TTaggerData, prev) + sizeof(void*))
KV_TAGGER_FIELD_AFTER(artist, picture_data);
KV_TAGGER_FIELD_AFTER(album, artist);
KV_TAGGER_FIELD_AFTER(title, album);
KV_TAGGER_FIELD_AFTER(genre, title);
KV_TAGGER_FIELD_AFTER(comment, genre);
KV_TAGGER_FIELD_AFTER(year, comment);
KV_TAGGER_FIELD_AFTER(tracknumber, year);
KV_TAGGER_FIELD_AFTER(replaygain_t, tracknumber);
KV_TAGGER_FIELD_AFTER(replaygain_a, replaygain_t);
KV_TAGGER_FIELD_AFTER(publisher, replaygain_a);
KV_TAGGER_FIELD_AFTER(albumartist, publisher);
KV_TAGGER_FIELD_AFTER(lyrics, albumartist);
KV_TAGGER_FIELD_AFTER(composer, lyrics);
KV_TAGGER_FIELD_AFTER(copyright, composer);
KV_TAGGER_FIELD_AFTER(bpm, copyright);
#undef KV_TAGGER_FIELD_AFTER
static_assert(sizeof(void*) != 4 || sizeof(TTaggerData) == 68);
static_assert(sizeof(TTaggerData) == offsetof(TTaggerData, bpm) + sizeof(void*));
