/*
 * Detects the format of artwork bytes, saves artwork to a file the user picks, and decodes artwork
 * into QImages. ArtworkToBitmap draws through DrawArtwork, and DrawArtwork decodes through
 * DecodeArtwork. DecodeArtwork checks the byte and pixel caps before decoding and, where it can,
 * shrinks the picture while decoding. Every routine that reads the stream uses TKeepPosition, so
 * the caller's stream position is the same afterwards and one stream can be passed again.
 * SaveArtworkAs builds the chooser's extension and filter from DetectImageFormat through
 * FilterFor.
 */
#include "store/hx_picture.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QIODevice>
#include <QImageReader>
#include <QPainter>
#include <algorithm>
#include <cerrno>

#include "foundation/hx_errors.h"
#include "foundation/hx_msgbox.h"
#include "platform/file_replace.h"
#include "store/tag_artwork.h"

namespace {

// Side of the grey square that CreateBlankArtwork fills and then scales to the requested size.
constexpr int kBlankSide = 200;
constexpr QRgb kBlankGrey = 0x787878;
// Compared only with the RGB bits, because ArtworkToBitmap masks off the alpha byte first.
constexpr QRgb kTransparentKey = 0xFFFFFF;

// The stream's position is put back whatever happens in between.
class TKeepPosition {
public:
  explicit TKeepPosition(QIODevice& stream) : FStream(stream), FPos(stream.pos()) {}
  ~TKeepPosition() { FStream.seek(FPos); }
  // Copying is deleted so that two objects can never restore the same stream.
  TKeepPosition(const TKeepPosition&) = delete;
  TKeepPosition& operator=(const TKeepPosition&) = delete;

private:
  QIODevice& FStream;
  qint64 FPos;
};

// Square of side `side` holding a w x h picture: the longer side gets `side`.
QSize FitIntoSquare(const QSize& picture, int side) {
  // 64-bit values keep h * side from overflowing; 400 x 200 at side 100 gives 100 x (200*100/400)
  // = 100 x 50, and 1000 x 1 gives 100 x 0.
  const qint64 w = picture.width();
  const qint64 h = picture.height();
  if (w > h) return {side, int(h * side / w)};
  if (h > w) return {int(w * side / h), side};
  return {side, side};
}

// Decodes the picture at the size it will be drawn (Width x Height, or
// fitted when Height is 0). Sizes are checked before any pixel is decoded.
bool DecodeArtwork(QIODevice& Stream, int& Width, int& Height, QImage& image) {
  const qint64 size = Stream.size();
  // A stream of unknown or zero size is rejected before any reader is made.
  if (size <= 0 || size > kMaxArtworkBytes) return false;
  TKeepPosition keep(Stream);
  // QImageReader starts at the current position, so the stream is rewound to the picture's first
  // byte.
  if (!Stream.seek(0)) return false;

  QImageReader reader(&Stream);
  // Invalid when the format does not give its size in the header; the pixel cap is then checked
  // after decoding.
  const QSize source = reader.size();
  if (source.isValid() && qint64(source.width()) * source.height() > kMaxArtworkPixels) return false;

  QSize target;
  if (source.isValid()) {
    target = Height == 0 ? FitIntoSquare(source, Width) : QSize(Width, Height);
    // Shrinking while decoding: JPEG decodes at a fraction of its size.
    if (target.width() > 0 && target.height() > 0 && target.width() < source.width() &&
        target.height() < source.height())
      reader.setScaledSize(target);
  }
  // When the target is not smaller on both sides, the picture decodes at its own size and the
  // painter in DrawArtwork scales it.
  image = reader.read();
  if (image.isNull()) return false;
  if (!source.isValid()) {
    if (qint64(image.width()) * image.height() > kMaxArtworkPixels) return false;
    target = Height == 0 ? FitIntoSquare(image.size(), Width) : QSize(Width, Height);
  }
  // Written only on success, so a failed decode leaves the sizes as they were passed.
  Width = target.width();
  Height = target.height();
  return true;
}

// afUnknown leaves the switch with an empty extension and the "*.*" filter.
QString FilterFor(TArtworkFormat format, QString& defaultExt) {
  switch (format) {
    case afPNG:
      defaultExt = QStringLiteral("png");
      return QStringLiteral("PNG|*.png");
    case afJPEG:
      defaultExt = QStringLiteral("jpg");
      return QStringLiteral("JPEG|*.jpg");
    case afBMP:
      defaultExt = QStringLiteral("bmp");
      return QStringLiteral("BMP|*.bmp");
    case afGIF:
      defaultExt = QStringLiteral("gif");
      return QStringLiteral("GIF|*.gif");
    case afUnknown:
      break;
  }
  defaultExt.clear();
  return QStringLiteral("*.*");
}

}  // namespace

TArtworkFormat DetectImageFormat(QIODevice& Stream) {
  // Exactly 8 bytes also counts as unknown.
  if (Stream.size() <= 8) return afUnknown;
  TKeepPosition keep(Stream);
  if (!Stream.seek(0)) return afUnknown;
  const QByteArray head = Stream.read(8);
  if (head.size() < 8) return afUnknown;
  if (uint8_t(head[0]) == 0xFF && uint8_t(head[1]) == 0xD8) return afJPEG;
  if (head == QByteArray("\x89PNG\r\n\x1A\n", 8)) return afPNG;
  if (head.startsWith("BM")) return afBMP;
  if (head.startsWith("GIF")) return afGIF;
  return afUnknown;
}

void SaveArtworkAs(QIODevice* Stream, const TArtworkSaveChooser& Choose) {
  // A missing chooser also makes this do nothing.
  if (Stream == nullptr || Stream->size() <= 0 || !Choose) return;
  const TArtworkFormat format = DetectImageFormat(*Stream);
  // The warning does not stop the save, and the user can still pick a name under "*.*".
  if (format == afUnknown)
    MyMessageBox(QStringLiteral("Image format is not detected"), QStringLiteral("Warning"), MB_OK | MB_ICONWARNING);
  QString defaultExt;
  const QString filter = FilterFor(format, defaultExt);
  const QString fileName = Choose(defaultExt, filter);
  if (fileName.isEmpty()) return;

  QString error;
  QFile file;
  // A FIFO or device under the chosen name would hold the window for good.
  const int fd = OpenRegularFile(QFile::encodeName(fileName).constData(), O_RDWR | O_CREAT);
  // The file is emptied only after OpenRegularFile succeeded. A successful open hands fd to QFile
  // (AutoCloseHandle), and otherwise it is closed here.
  if (fd < 0 || ::ftruncate(fd, 0) != 0 || !file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
    // errno is saved at once, before close or string building can change it; EINVAL is shown as
    // "Not a regular file".
    const int err = errno;
    if (fd >= 0 && !file.isOpen()) ::close(fd);
    error = QStringLiteral("Cannot create file \"%1\". %2")
                .arg(fileName, err == EINVAL ? QStringLiteral("Not a regular file") : SysErrorMessage(err));
  } else {
    TKeepPosition keep(*Stream);
    if (!Stream->seek(0)) {
      error = Stream->errorString();
    } else {
      while (error.isEmpty() && !Stream->atEnd()) {
        // Copies in chunks of 1 MiB. An empty read before atEnd counts as a read error, and a
        // short write stops the loop.
        const QByteArray chunk = Stream->read(1 << 20);
        if (chunk.isEmpty()) error = Stream->errorString();
        else if (file.write(chunk) != chunk.size()) error = file.errorString();
      }
    }
    // Flushing here makes a failure that only shows on writing out QFile's buffer still reach the
    // message.
    if (error.isEmpty() && !file.flush()) error = file.errorString();
  }
  if (!error.isEmpty())
    MyMessageBox(QStringLiteral("Error saving artwork: ") + error, QStringLiteral("Error"), MB_OK | MB_ICONERROR);
}

QImage CreateBlankArtwork(int Width, int Height) {
  // A non-positive size gives a null image.
  if (Width <= 0 || Height <= 0) return {};
  QImage blank(kBlankSide, kBlankSide, QImage::Format_RGB32);
  blank.fill(kBlankGrey);
  // Ignoring the aspect ratio fills any non-square size completely.
  return blank.scaled(Width, Height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

bool DrawArtwork(QIODevice& Stream, QPainter& DC, int& Width, int& Height) {
  // Works on copies so that a failed decode leaves the caller's Width and Height untouched.
  int width = Width;
  int height = Height;
  QImage image;
  if (!DecodeArtwork(Stream, width, height, image)) return false;
  Width = width;
  Height = height;
  // A fitted side can round down to 0 (1000 x 1 at Width 100), and that counts as success with
  // nothing drawn.
  if (Width <= 0 || Height <= 0) return true;
  // Smooth scaling clamps at the picture's edges, which is what flip-tiling
  // was for: no dark seam along the border.
  DC.save();
  DC.setRenderHint(QPainter::SmoothPixmapTransform);
  DC.drawImage(QRect(0, 0, Width, Height), image);
  DC.restore();
  return true;
}

QImage ArtworkToBitmap(QIODevice& Stream, int Width, int Height, bool Transparent) {
  const int resultHeight = Height == 0 ? Width : Height;
  if (Width <= 0 || resultHeight <= 0) return {};

  QImage drawing(Width, resultHeight, QImage::Format_RGB32);
  if (drawing.isNull()) return {};
  // Black shows wherever the picture does not cover the image.
  drawing.fill(Qt::black);
  int width = Width;
  int height = Height;
  {
    QPainter painter(&drawing);
    // The result is not checked, so on failure width and height keep the values passed in; with
    // Height 0 that is 0, and nothing is copied below.
    DrawArtwork(Stream, painter, width, height);
  }
  // Clamping keeps the scan-line loops and the source rectangle inside both images.
  width = std::clamp(width, 0, Width);
  height = std::clamp(height, 0, resultHeight);

  QImage result(Width, resultHeight, QImage::Format_ARGB32);
  if (result.isNull()) return {};
  result.fill(Transparent ? QColor(Qt::transparent) : QColor(Qt::black));
  if (Transparent) {
    // Pixels whose RGB equals kTransparentKey stay transparent, and every other pixel is made
    // fully opaque.
    for (int y = 0; y < height; ++y) {
      const auto* src = reinterpret_cast<const QRgb*>(drawing.constScanLine(y));
      auto* dst = reinterpret_cast<QRgb*>(result.scanLine(y));
      for (int x = 0; x < width; ++x)
        if ((src[x] & 0xFFFFFF) != kTransparentKey) dst[x] = src[x] | 0xFF000000;
    }
  } else {
    // For a 50 x 100 picture in a 100 x 100 result, x = (100-50)/2 = 25 and y = 0.
    const int x = width < height ? (height - width) / 2 : 0;
    const int y = width > height ? (width - height) / 2 : 0;
    QPainter painter(&result);
    // Source mode copies the pixels instead of blending them onto the black fill.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPoint(x, y), drawing, QRect(0, 0, width, height));
  }
  return result;
}
