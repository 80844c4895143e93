/*
 * Tests the artwork helpers: detecting a format from the leading bytes, drawing a picture scaled
 * into a painter, rendering it into a bitmap, making a blank placeholder, and saving the raw
 * stream under a name returned by a callback. Streams are in-memory QBuffers wrapped by TStream.
 * Pictures are produced with Qt's encoders, except GIF, which uses a fixed 1 x 1 file.
 * PictureBoxTest swaps in a recording message-box handler in SetUp and restores the previous one
 * in TearDown, so warnings and errors are checked without a window.
 */
#include "store/hx_picture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QtEndian>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <vector>

#include "foundation/hx_mainthread.h"
#include "platform/msgbox.h"
#include "store/tag_artwork.h"
#include "support/fifo_wait.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

namespace {

// A 1 x 1 GIF (Qt reads GIF but cannot write it).
const QByteArray kGif1x1("GIF89a\x01\x00\x01\x00\x80\x00\x00\xFF\xFF\xFF\x00\x00\x00"
                         "!\xF9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02" "D\x01\x00;",
                         43);

// Encodes image into memory in the named Qt format. A format Qt cannot write fails the EXPECT and
// leaves the array empty.
QByteArray Encode(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, format)) << format;
  return bytes;
}

// An opaque RGB32 image of one colour, so any pixel inside the drawn area can be compared with it.
QImage Solid(int w, int h, QRgb colour) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

/// A read-write memory stream holding bytes, at position 0.
struct TStream {
  // Opened ReadWrite after setData, so the position starts at 0 with the whole array readable.
  explicit TStream(const QByteArray& bytes) {
    Buffer.setData(bytes);
    Buffer.open(QIODevice::ReadWrite);
  }
  QBuffer Buffer;
};

// A BMP header that claims width x height at 24 bits, with no pixels.
QByteArray HugeBmpHeader(int width, int height) {
  // 54 bytes: a 14-byte file header followed by a 40-byte info header, with fields written
  // little-endian at fixed offsets.
  QByteArray b(54, '\0');
  b[0] = 'B';
  b[1] = 'M';
  // The size field is 54 plus 3 bytes per pixel. For 20000 x 20000 that is 54 + 3 * 400000000 =
  // 1200000054, which still fits in 32 bits.
  qToLittleEndian<quint32>(54 + 3u * uint32_t(width) * uint32_t(height), b.data() + 2);
  qToLittleEndian<quint32>(54, b.data() + 10);
  qToLittleEndian<quint32>(40, b.data() + 14);
  qToLittleEndian<qint32>(width, b.data() + 18);
  qToLittleEndian<qint32>(height, b.data() + 22);
  qToLittleEndian<quint16>(1, b.data() + 26);
  qToLittleEndian<quint16>(24, b.data() + 28);
  return b;
}

// Compares each channel within a tolerance, because JPEG and scaling shift colours slightly.
bool Same(QRgb a, QRgb b, int tolerance = 8) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance && std::abs(qAlpha(a) - qAlpha(b)) <= tolerance;
}

/// Records every message box.
class PictureBoxTest : public ::testing::Test {
protected:
  // Every box is recorded and answered IDOK.
  void SetUp() override {
    FOld = SetMessageBoxHandler([this](const TMessageBoxRequest& r) {
      Shown.push_back(r);
      return IDOK;
    });
  }
  void TearDown() override { SetMessageBoxHandler(FOld); }

  std::vector<TMessageBoxRequest> Shown;
  TMessageBoxHandler FOld;
};

}  // namespace

TEST(Picture, DetectImageFormatByBytes) {
  const QByteArray png("\x89PNG\r\n\x1A\n", 8);
  struct TCase {
    QByteArray Bytes;
    TArtworkFormat Format;
  };
  // The 9-byte png + 'x' is detected while the 8-byte signature alone is not. Changing the
  // signature's last byte gives afUnknown.
  const TCase cases[] = {
      {QByteArray("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10), afJPEG},
      {QByteArray("\xFF\xD8\xFF\xE0\x00\x10JF", 8), afUnknown},  // 8 bytes or fewer
      {png + 'x', afPNG},
      {png, afUnknown},
      {QByteArray("\x89PNG\r\n\x1A\x0B", 8) + 'x', afUnknown},
      {QByteArray("BM123456789"), afBMP},
      {QByteArray("GIF89a1234"), afGIF},
      {QByteArray("GIX89a1234"), afUnknown},
      {QByteArray("\xFF\xD8GIF89a12", 10), afJPEG},  // checked in order
      {QByteArray(), afUnknown},
  };
  for (const TCase& c : cases) {
    TStream s(c.Bytes);
    EXPECT_EQ(DetectImageFormat(s.Buffer), c.Format) << c.Bytes.toHex().toStdString();
  }

  // At position 5 the remaining bytes no longer start with GIF, yet GIF is found. Detection
  // therefore reads from the start of the stream, then puts the position back.
  TStream at(QByteArray("GIF89a1234"));
  at.Buffer.seek(5);
  EXPECT_EQ(DetectImageFormat(at.Buffer), afGIF);
  EXPECT_EQ(at.Buffer.pos(), 5) << "the position is kept";
}

TEST(Picture, RealPicturesAreRecognisedAndDecoded) {
  const QImage red = Solid(400, 200, qRgb(255, 0, 0));  // JPEG and PNG shrink while decoding
  const std::pair<QByteArray, TArtworkFormat> cases[] = {
      {Encode(red, "PNG"), afPNG},
      {Encode(red, "JPG"), afJPEG},
      {Encode(red, "BMP"), afBMP},
      {kGif1x1, afGIF},
  };
  // w is the width to fill, and h = 0 asks for a square of side w. A 400 x 200 picture comes back
  // as 100 x 50, and the 1 x 1 GIF is enlarged to 100 x 100.
  for (const auto& [bytes, format] : cases) {
    TStream s(bytes);
    EXPECT_EQ(DetectImageFormat(s.Buffer), format);
    QImage canvas = Solid(100, 100, qRgb(0, 0, 0));
    QPainter painter(&canvas);
    int w = 100;
    int h = 0;
    EXPECT_TRUE(DrawArtwork(s.Buffer, painter, w, h)) << int(format);
    EXPECT_EQ(w, 100) << int(format);
    EXPECT_EQ(h, format == afGIF ? 100 : 50) << int(format);
  }
}

TEST(Picture, BrokenOrOversizedPicturesAreNotDrawn) {
  QByteArray truncated = Encode(Solid(40, 40, qRgb(0, 0, 255)), "PNG");
  truncated.truncate(30);
  QByteArray oversized = Encode(Solid(4, 4, qRgb(0, 0, 255)), "PNG");
  // Appending kMaxArtworkBytes zeros makes the stream exceed that limit, whatever the size of the
  // PNG itself.
  oversized.append(QByteArray(kMaxArtworkBytes, '\0'));
  // The huge BMP claims 400 million pixels without carrying the bytes for them.
  const std::pair<const char*, QByteArray> cases[] = {
      {"garbage after a signature", QByteArray("\x89PNG\r\n\x1A\nnot a picture at all", 28)},
      {"truncated", truncated},
      {"empty", QByteArray()},
      {"too many bytes", oversized},
      {"too many pixels", HugeBmpHeader(20000, 20000)},
  };
  for (const auto& [name, bytes] : cases) {
    TStream s(bytes);
    QImage canvas = Solid(50, 50, qRgb(1, 2, 3));
    QPainter painter(&canvas);
    int w = 50;
    int h = 0;
    // On failure, w and h keep their given values and the canvas keeps its colour, so nothing was
    // painted.
    EXPECT_FALSE(DrawArtwork(s.Buffer, painter, w, h)) << name;
    EXPECT_EQ(w, 50) << name;
    EXPECT_EQ(h, 0) << name;
    painter.end();
    EXPECT_EQ(canvas.pixel(25, 25), qRgb(1, 2, 3)) << name;
  }
}

TEST(Picture, DrawArtworkFitsIntoASquareWhenHeightIsZero) {
  struct TCase {
    int PicW, PicH, Width, Height, DrawnW, DrawnH;
  };
  // With Height 0, the longer side becomes Width and the shorter side scales in proportion. For
  // 300 x 100, 100 * 100 / 300 = 33.3 is truncated to 33. A given height is kept even if that
  // stretches the picture.
  const TCase cases[] = {
      {400, 200, 100, 0, 100, 50},  {200, 400, 100, 0, 50, 100}, {300, 300, 100, 0, 100, 100},
      {300, 100, 100, 0, 100, 33},  // integer part
      {10, 5, 100, 0, 100, 50},     // enlarged
      {400, 200, 60, 40, 60, 40},   // a given height is kept
  };
  for (const TCase& c : cases) {
    TStream s(Encode(Solid(c.PicW, c.PicH, qRgb(255, 0, 0)), "PNG"));
    QImage canvas = Solid(200, 200, qRgb(0, 0, 255));
    QPainter painter(&canvas);
    int w = c.Width;
    int h = c.Height;
    ASSERT_TRUE(DrawArtwork(s.Buffer, painter, w, h));
    painter.end();
    EXPECT_EQ(w, c.DrawnW) << c.PicW << "x" << c.PicH;
    EXPECT_EQ(h, c.DrawnH) << c.PicW << "x" << c.PicH;
    // The last pixel inside the drawn area is red, and the pixel diagonally after it is still the
    // blue canvas.
    EXPECT_TRUE(Same(canvas.pixel(c.DrawnW - 1, c.DrawnH - 1), qRgb(255, 0, 0))) << c.PicW << "x" << c.PicH;
    EXPECT_EQ(canvas.pixel(c.DrawnW, c.DrawnH), qRgb(0, 0, 255)) << "nothing outside the rectangle";
  }
}

TEST(Picture, ArtworkToBitmapCentresOnBlack) {
  struct TCase {
    int PicW, PicH;
    QPoint Inside, Outside;  // a pixel of the picture and one of the border
  };
  const TCase cases[] = {
      {400, 200, {50, 50}, {50, 10}},   // landscape: moved down by 25
      {200, 400, {50, 50}, {10, 50}},   // portrait: moved right by 25
  };
  for (const TCase& c : cases) {
    TStream s(Encode(Solid(c.PicW, c.PicH, qRgb(255, 0, 0)), "PNG"));
    // With height 0 the bitmap is a 100 x 100 square. The picture is fitted as in DrawArtwork,
    // centred, and the rest is filled black.
    const QImage bitmap = ArtworkToBitmap(s.Buffer, 100, 0, false);
    ASSERT_EQ(bitmap.size(), QSize(100, 100));
    EXPECT_TRUE(Same(bitmap.pixel(c.Inside), qRgb(255, 0, 0))) << c.PicW;
    EXPECT_EQ(bitmap.pixel(c.Outside), qRgb(0, 0, 0)) << c.PicW;
    // A landscape 400 x 200 picture scales to 100 x 50 and is moved down by (100 - 50) / 2 = 25,
    // so it fills rows 25 to 74; row 76 is already border.
    const QPoint farEdge = c.PicW > c.PicH ? QPoint(50, 74) : QPoint(74, 50);
    EXPECT_TRUE(Same(bitmap.pixel(farEdge), qRgb(255, 0, 0))) << "ends half the difference before the edge";
    const QPoint beyond = c.PicW > c.PicH ? QPoint(50, 76) : QPoint(76, 50);
    EXPECT_EQ(bitmap.pixel(beyond), qRgb(0, 0, 0));
  }

  TStream given(Encode(Solid(40, 40, qRgb(0, 255, 0)), "PNG"));
  // A given height is kept, giving an 80 x 30 bitmap.
  EXPECT_EQ(ArtworkToBitmap(given.Buffer, 80, 30, false).size(), QSize(80, 30));
  TStream broken(QByteArray("not a picture"));
  // An unreadable picture still gives a black square of the requested side.
  const QImage black = ArtworkToBitmap(broken.Buffer, 20, 0, false);
  ASSERT_EQ(black.size(), QSize(20, 20));
  EXPECT_EQ(black.pixel(10, 10), qRgb(0, 0, 0));
  // Width 0 gives a null image, whatever the stream holds.
  EXPECT_TRUE(ArtworkToBitmap(broken.Buffer, 0, 0, false).isNull());
}

TEST(Picture, ArtworkToBitmapKeysWhiteOutWhenTransparent) {
  QImage picture = Solid(200, 100, qRgb(255, 255, 255));
  // Left half white, right half red. The 200 x 100 picture scales to 100 x 50, so its lower edge
  // is at row 50.
  QPainter(&picture).fillRect(100, 0, 100, 100, QColor(255, 0, 0));
  TStream s(Encode(picture, "PNG"));
  // Transparent mode makes white pixels transparent, places the picture at the top-left, and
  // leaves the area below it transparent.
  const QImage bitmap = ArtworkToBitmap(s.Buffer, 100, 0, true);
  ASSERT_EQ(bitmap.size(), QSize(100, 100));
  EXPECT_EQ(qAlpha(bitmap.pixel(10, 20)), 0) << "white is transparent";
  EXPECT_TRUE(Same(bitmap.pixel(90, 20), qRgb(255, 0, 0))) << "drawn at (0, 0), not centred";
  EXPECT_EQ(qAlpha(bitmap.pixel(90, 80)), 0) << "below the picture nothing is filled";
}

TEST(Picture, CreateBlankArtwork) {
  const QImage blank = CreateBlankArtwork(64, 32);
  ASSERT_EQ(blank.size(), QSize(64, 32));
  // Only the colour is compared; the alpha byte is masked off.
  for (const QPoint p : {QPoint(0, 0), QPoint(63, 31), QPoint(30, 15)})
    EXPECT_EQ(blank.pixel(p) & 0xFFFFFF, 0x787878u);
  // A zero or negative side gives a null image.
  EXPECT_TRUE(CreateBlankArtwork(0, 10).isNull());
  EXPECT_TRUE(CreateBlankArtwork(10, -1).isNull());
}

TEST_F(PictureBoxTest, SaveArtworkAsOffersTheFormatAndWritesTheBytes) {
  TTestDir dir;
  struct TCase {
    QByteArray Bytes;
    const char* Ext;
    const char* Filter;
  };
  const TCase cases[] = {
      {Encode(Solid(4, 4, qRgb(9, 9, 9)), "PNG"), "png", "PNG|*.png"},
      {Encode(Solid(4, 4, qRgb(9, 9, 9)), "JPG"), "jpg", "JPEG|*.jpg"},
      {Encode(Solid(4, 4, qRgb(9, 9, 9)), "BMP"), "bmp", "BMP|*.bmp"},
      {kGif1x1, "gif", "GIF|*.gif"},
  };
  int n = 0;
  for (const TCase& c : cases) {
    TStream s(c.Bytes);
    // The position is moved to 3 before saving. The file still holds the whole stream, so
    // SaveArtworkAs reads from the start.
    s.Buffer.seek(3);
    const QString target = dir.File(QStringLiteral("out%1").arg(n++));
    QString ext, filter;
    // The callback stands in for the file dialog: it receives the default extension and the
    // filter, and returns the chosen path.
    SaveArtworkAs(&s.Buffer, [&](const QString& e, const QString& f) {
      ext = e;
      filter = f;
      return target;
    });
    EXPECT_EQ(ext, QString::fromLatin1(c.Ext));
    EXPECT_EQ(filter, QString::fromLatin1(c.Filter));
    EXPECT_EQ(TTestDir::Read(target), c.Bytes) << "the whole stream, from its start";
  }
  // Known formats are saved without any box.
  EXPECT_TRUE(Shown.empty());
}

TEST_F(PictureBoxTest, SaveArtworkAsUnknownFormatWarnsFirst) {
  TTestDir dir;
  TStream s(QByteArray("just some bytes"));
  QString ext = QStringLiteral("unset"), filter;
  bool warnedBeforeDialog = false;
  SaveArtworkAs(&s.Buffer, [&](const QString& e, const QString& f) {
    // Records whether the warning had already been shown when the dialog callback runs.
    warnedBeforeDialog = Shown.size() == 1;
    ext = e;
    filter = f;
    return dir.File(QStringLiteral("any"));
  });
  EXPECT_TRUE(warnedBeforeDialog);
  ASSERT_EQ(Shown.size(), 1u);
  EXPECT_EQ(Shown[0].Text, QStringLiteral("Image format is not detected"));
  EXPECT_EQ(Shown[0].Caption, QStringLiteral("Warning"));
  EXPECT_EQ(Shown[0].Flags & MB_ICONMASK, MB_ICONWARNING);
  // An unknown format gives no extension and a match-all filter, but the bytes are still saved.
  EXPECT_TRUE(ext.isEmpty());
  EXPECT_EQ(filter, QStringLiteral("*.*"));
  EXPECT_EQ(TTestDir::Read(dir.File(QStringLiteral("any"))), QByteArray("just some bytes"));
}

TEST_F(PictureBoxTest, SaveArtworkAsCancelEmptyAndFailure) {
  TTestDir dir;
  int asked = 0;
  const auto cancel = [&](const QString&, const QString&) {
    ++asked;
    return QString();
  };
  // An empty stream and a null pointer both return before asking for a name.
  TStream empty{QByteArray()};
  SaveArtworkAs(&empty.Buffer, cancel);
  SaveArtworkAs(nullptr, cancel);
  EXPECT_EQ(asked, 0) << "nothing to save";

  TStream s(kGif1x1);
  // An empty name from the callback cancels without any message.
  SaveArtworkAs(&s.Buffer, cancel);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(Shown.empty());

  // A path in a missing folder cannot be opened. The error box adds the reason after its prefix.
  SaveArtworkAs(&s.Buffer, [&](const QString&, const QString&) { return dir.File(QStringLiteral("no/such/folder.gif")); });
  ASSERT_EQ(Shown.size(), 1u);
  EXPECT_TRUE(Shown[0].Text.startsWith(QStringLiteral("Error saving artwork: "))) << Shown[0].Text.toStdString();
  EXPECT_GT(Shown[0].Text.size(), QStringLiteral("Error saving artwork: ").size());
  EXPECT_EQ(Shown[0].Caption, QStringLiteral("Error"));
  EXPECT_EQ(Shown[0].Flags & MB_ICONMASK, MB_ICONERROR);

  // A FIFO under the chosen name is refused, not waited on.
  Shown.clear();
  const QString fifo = dir.File(QStringLiteral("pipe.gif"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  // The call must end on its own; a plain open of a FIFO for writing would block until a reader
  // appears.
  EXPECT_TRUE(EndsWithoutWaitingOn(fifo, [&] {
    SaveArtworkAs(&s.Buffer, [&](const QString&, const QString&) { return fifo; });
  })) << "the save waited for a reader of the FIFO";
  ASSERT_EQ(Shown.size(), 1u);
  // The FIFO is refused as not a regular file, reported in the same error form as other failures.
  EXPECT_EQ(Shown[0].Text, QStringLiteral("Error saving artwork: Cannot create file \"%1\". Not a regular file").arg(fifo));
}
