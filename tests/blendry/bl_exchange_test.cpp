/*
 * Tests how the host's command-line options are parsed, how those options are applied to stored
 * playlist entries, and how the fixed-size records exchanged with the host are laid out byte by
 * byte. For options, SplitOptions breaks the text into words, ParseReadOptions turns them into
 * defaults, a handle and per-track values, and ApplyTrackOptions writes one track's values onto a
 * TPlaylistEntry. For records, PutWideField fills the wide-character fields and RecordBytes
 * serialises the record. ReadCrossfadeOpen accepts bytes only under the open kind, and
 * MakeCrossfadeResult packs the tracks for the reply.
 */
#include "blendry/bl_exchange.h"

#include <gtest/gtest.h>

#include "support/test_printers.h"

namespace bl_exchange_test {

using namespace blendry;

// Cue in 100, cue out 9000 and level 1.5 are fixed, so each table row can show which fields an
// option changed and which it left alone.
TPlaylistEntry Stored(int32_t fadeIn, int32_t mix, int32_t fadeOut) {
  TPlaylistEntry e;
  e.FadeIn = fadeIn;
  e.MixPoint = mix;
  e.FadeOut = fadeOut;
  e.CueIn = 100;
  e.CueOut = 9000;
  e.Level = 1.5;
  return e;
}

TEST(BlendryOptions, DefaultsAndHandle) {
  struct TCase {
    const char* options;
    int32_t defFi, defFo, defMx;
    bool hasHandle;
    int64_t handle;
  };
  // A default that is missing gives 0, but one that is present and not a number gives -1. A
  // present "-handle" sets HasHandle even when its value is no number, and Handle then stays -1.
  const TCase cases[] = {
      {"", 0, 0, 0, false, -1},
      {"-deffi=1500 -deffo=2500 -defmx=800 -handle=4242", 1500, 2500, 800, true, 4242},
      {"-deffi=x -deffo= -defmx=7", -1, -1, 7, false, -1},
      {"  -handle=abc   ", 0, 0, 0, true, -1},
      // A default that does not fit its 32-bit field is no number either.
      {"-deffi=2147483647 -deffo=2147483648 -defmx=-2147483649", 2147483647, -1, -1, false, -1},
  };
  for (const TCase& c : cases) {
    const TReadOptions o = ParseReadOptions(SplitOptions(QString::fromLatin1(c.options)));
    SCOPED_TRACE(c.options);
    EXPECT_EQ(o.DefFadeIn, c.defFi);
    EXPECT_EQ(o.DefFadeOut, c.defFo);
    EXPECT_EQ(o.DefMix, c.defMx);
    EXPECT_EQ(o.HasHandle, c.hasHandle);
    EXPECT_EQ(o.Handle, c.handle);
  }
  // Runs of spaces yield no empty words.
  EXPECT_EQ(SplitOptions(QStringLiteral("  a  b ")), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

TEST(BlendryOptions, TrackOptionsTable) {
  struct TCase {
    const char* options;
    int track;
    TPlaylistEntry stored;
    int32_t fadeIn, mix, fadeOut, cueIn, cueOut;
    double level;
  };
  // Levels are given in hundredths of a dB: -250 gives -2.5, and -2147483648 gives -21474836.48.
  const TCase cases[] = {
      // Negative stored values take the defaults; set ones keep theirs.
      {"-deffi=11 -defmx=22 -deffo=33", 0, Stored(-1, -1, -1), 11, 22, 33, 100, 9000, 1.5},
      {"-deffi=11 -defmx=22 -deffo=33", 0, Stored(5, 6, 7), 5, 6, 7, 100, 9000, 1.5},
      {"-fi0=1000 -mx0=2000 -fo0=3000 -ci0=40 -co0=50000", 0, Stored(5, 6, 7), 1000, 2000, 3000, 40, 50000, 1.5},
      // Options of another track do nothing here.
      {"-fi1=1000 -lv1=300", 0, Stored(5, 6, 7), 5, 6, 7, 100, 9000, 1.5},
      {"-fi1=1000 -lv1=-250", 1, Stored(5, 6, 7), 1000, 6, 7, 100, 9000, -2.5},
      // A value that is no number 0 or more leaves the value as it was.
      {"-fi0=-5 -mx0=abc -co0=", 0, Stored(5, 6, 7), 5, 6, 7, 100, 9000, 1.5},
      // A level that is not a number gives -0.01 dB.
      {"-lv1=abc", 1, Stored(5, 6, 7), 5, 6, 7, 100, 9000, -0.01},
      {"-lv2=0", 2, Stored(5, 6, 7), 5, 6, 7, 100, 9000, 0},
      // Values past 2^31 do not fit the 32-bit fields: as any non-number,
      // they leave the value as it was; the largest that fits applies.
      {"-mx0=99999999999 -fi0=2147483648 -fo0=4294967296 -ci0=2147483647 -co0=18446744073709551617", 0,
       Stored(5, 6, 7), 5, 6, 7, 2147483647, 9000, 1.5},
      {"-lv0=2147483648", 0, Stored(5, 6, 7), 5, 6, 7, 100, 9000, -0.01},
      {"-lv0=-2147483648", 0, Stored(5, 6, 7), 5, 6, 7, 100, 9000, -21474836.48},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.options << " on track " << c.track);
    TPlaylistEntry e = c.stored;
    ApplyTrackOptions(e, c.track, ParseReadOptions(SplitOptions(QString::fromLatin1(c.options))));
    EXPECT_EQ(e.FadeIn, c.fadeIn);
    EXPECT_EQ(e.MixPoint, c.mix);
    EXPECT_EQ(e.FadeOut, c.fadeOut);
    EXPECT_EQ(e.CueIn, c.cueIn);
    EXPECT_EQ(e.CueOut, c.cueOut);
    EXPECT_DOUBLE_EQ(e.Level, c.level);
  }
}

TEST(BlendryOptions, LaneCaption) {
  TPlaylistEntry e;
  e.Filename = QStringLiteral("/music/a.b/Rock & Roll.mp3");
  EXPECT_EQ(LaneCaption(e), QStringLiteral("Rock & Roll"));
  e.Title = QStringLiteral(" Song ");
  // With a title, the caption is the title, then " (", the artist, and ") ", even when the artist
  // is empty. Without a title, it is the file's base name, and the dot in the folder name does not
  // cut it.
  EXPECT_EQ(LaneCaption(e), QStringLiteral(" Song () "));
  e.Artist = QStringLiteral("Band & Co");
  EXPECT_EQ(LaneCaption(e), QStringLiteral(" Song (Band & Co) "));
}

QByteArray OpenRecord(const QString& f0, const QString& f1, const QString& f2, const QString& options) {
  TCrossfadeOpenData r{};
  PutWideField(r.File0, f0);
  PutWideField(r.File1, f1);
  PutWideField(r.File2, f2);
  PutWideField(r.Options, options);
  return RecordBytes(r);
}

TEST(BlendryRecords, OpenRecordGoldenBytes) {
  const QByteArray bytes = OpenRecord(QStringLiteral("A"), QStringLiteral(" b "), QString(), QStringLiteral("-x"));
  // Each field holds 301 little-endian UTF-16 units, which is 602 bytes. File0, File1, File2 and
  // Options start at offsets 0, 602, 1204 and 1806, and the record carries 4 further bytes after
  // them.
  ASSERT_EQ(bytes.size(), 2412);
  QByteArray golden(2412, '\0');
  golden[0] = 'A';
  golden[602] = ' ';
  golden[604] = 'b';
  golden[606] = ' ';
  golden[1806] = '-';
  golden[1808] = 'x';
  EXPECT_EQ(bytes, golden);

  const auto open = ReadCrossfadeOpen({COPYDATA_TOOL_OPEN, bytes});
  ASSERT_TRUE(open);
  EXPECT_EQ(open->Files[0], QStringLiteral("A"));
  EXPECT_EQ(open->Files[1], QStringLiteral("b")) << "trimmed";
  EXPECT_EQ(open->Files[2], QString());
  EXPECT_EQ(open->Options, QStringLiteral("-x"));
}

TEST(BlendryRecords, OpenRecordLimits) {
  const QByteArray whole = OpenRecord(QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QString());
  EXPECT_FALSE(ReadCrossfadeOpen({COPYDATA_TOOL_OPEN, whole.left(2407)})) << "a short record is ignored";
  // Only the four fields have to be present, so 2408 bytes are enough while 2407 bytes are
  // rejected.
  EXPECT_TRUE(ReadCrossfadeOpen({COPYDATA_TOOL_OPEN, whole.left(2408)})) << "the four fields are enough";
  EXPECT_FALSE(ReadCrossfadeOpen({COPYDATA_CROSSFADE_RESULT, whole})) << "another kind";
  // A field without a terminator stays within its 301 characters.
  QByteArray full(2412, '\0');
  // This fills all 301 units of File0 with no terminator, so the reader must stop at byte 602
  // rather than run on into File1's 'g'.
  for (int i = 0; i < 602; i += 2) full[i] = 'f';
  full[602] = 'g';
  const auto open = ReadCrossfadeOpen({COPYDATA_TOOL_OPEN, full});
  ASSERT_TRUE(open);
  EXPECT_EQ(open->Files[0], QString(301, QLatin1Char('f')));
  EXPECT_EQ(open->Files[1], QStringLiteral("g"));
}

TEST(BlendryRecords, ResultRecordGoldenBytes) {
  std::array<TTrack, kMaxTracks> tracks;
  tracks[0].ST.CueIn = 1;
  tracks[0].ST.FadeIn = 2;
  tracks[0].ST.FadeOut = 3;
  tracks[0].ST.CueOut = 0x01020304;
  tracks[0].ST.MixPoint = -1;
  tracks[0].ST.Level = -1.5;
  tracks[0].ST.Filename = QStringLiteral("/a");
  tracks[1].ST.CueIn = 7;
  tracks[1].ST.Filename = QStringLiteral("/b");
  tracks[2].ST.CueIn = 99;  // a third track that does not exist stays zero
  tracks[2].ST.Filename = QStringLiteral("/c");
  // The result layout starts with the track count at offset 0. Then each field is an array of
  // three 32-bit values: CueIn at 4, FadeIn at 16, FadeOut at 28, CueOut at 40, MixPoint at 52 and
  // Level at 64. The file names follow at 76, 602 bytes each.
  const QByteArray bytes = RecordBytes(MakeCrossfadeResult(tracks, 2));
  ASSERT_EQ(bytes.size(), 1884);

  QByteArray golden(1884, '\0');
  // Writes v little-endian: 0x01020304 becomes the bytes 04 03 02 01.
  const auto put32 = [&golden](int offset, uint32_t v) {
    for (int k = 0; k < 4; ++k) golden[offset + k] = char((v >> (8 * k)) & 0xFF);
  };
  put32(0, 2);
  put32(4, 1);
  put32(8, 7);
  put32(16, 2);
  put32(28, 3);
  put32(40, 0x01020304);
  put32(52, 0xFFFFFFFF);
  for (const int notSet : {20, 32, 44, 56}) put32(notSet, 0xFFFFFFFF);  // track 1's values not set: -1
  // Level is stored as a 32-bit float, not as a double.
  put32(64, 0xBFC00000);  // -1.5f
  golden[76] = '/';
  golden[78] = 'a';
  golden[76 + 602] = '/';
  golden[78 + 602] = 'b';
  EXPECT_EQ(bytes.toHex(), golden.toHex());
}

TEST(BlendryRecords, LongFileNamesAreFoundNotCut) {
  const QString fits = QStringLiteral("/") + QString(299, QLatin1Char('x'));
  const QString tooLong = fits + QLatin1Char('y');
  // A 300-character name still fits, but 301 characters do not. TooLongFileName returns the first
  // name that is too long, or an empty string when all of them fit.
  EXPECT_EQ(TooLongFileName({fits, fits, QString()}), QString());
  EXPECT_EQ(TooLongFileName({fits, tooLong, QString()}), tooLong);
  // The first argument goes in the high 16 bits and the second in the low 16 bits.
  EXPECT_EQ(NavigateWParam(2, 1), 2 * 65536 + 1);
  EXPECT_EQ(NavigateWParam(3, 2), 3 * 65536 + 2);
}

}  // namespace bl_exchange_test
