#pragma once

#include <QImage>
#include <QString>
#include <functional>

class QIODevice;
class QPainter;

/// Artwork pictures for the library window: the format of a picture's
/// bytes, saving a picture under a name the user picks, and drawing
/// pictures into images. Artwork travels as a stream of the picture file's
/// bytes from position 0. The images are QImage, so the drawing routines may
/// run on any thread; SaveArtworkAs belongs to the main thread.

/// Largest picture decoded (width x height); a bigger one would need more
/// than 128 MiB as an image.
inline constexpr qint64 kMaxArtworkPixels = 32 * 1024 * 1024;

/// Formats by their first bytes. The numbers are the ones callers store.
enum TArtworkFormat : int {
  afPNG = 0,
  afJPEG = 1,
  afBMP = 2,
  afGIF = 3,
  afUnknown = 4,
};

/// The format from the first 8 bytes: FF D8 JPEG, the PNG signature, "BM",
/// "GIF"; a stream of 8 bytes or fewer is afUnknown. The stream's position
/// is kept.
[[nodiscard]] TArtworkFormat DetectImageFormat(QIODevice& Stream);

/// Asks for the file to save to; gets the default extension ("png", empty
/// when the format is unknown) and the filter ("PNG|*.png", "*.*"). Returns
/// the chosen path, or empty when the user cancelled. The program supplies
/// its save dialog here.
using TArtworkSaveChooser = std::function<QString(const QString& DefaultExt, const QString& Filter)>;

/// Saves the whole of Stream to the file the chooser returns. A null or
/// empty stream does nothing; an unknown format first shows the warning
/// "Image format is not detected"; a failed write shows "Error saving
/// artwork: " and the reason. Main thread.
void SaveArtworkAs(QIODevice* Stream, const TArtworkSaveChooser& Choose);

/// A grey (0x787878) placeholder of Width x Height; null for a size that
/// cannot be made.
[[nodiscard]] QImage CreateBlankArtwork(int Width, int Height);

/// Decodes Stream and draws the whole picture into (0, 0, Width, Height)
/// with smooth scaling. With Height 0 the picture is fitted into a square of
/// side Width and Width, Height return the size drawn (400 x 200 at Width
/// 100 draws 100 x 50). False, with nothing drawn and the sizes unchanged,
/// when the picture cannot be decoded or is larger than the caps
/// (kMaxArtworkBytes, kMaxArtworkPixels).
bool DrawArtwork(QIODevice& Stream, QPainter& DC, int& Width, int& Height);

/// A Width x Height image (Width x Width when Height is 0) with the artwork
/// drawn by DrawArtwork: on black and centred (a portrait picture moved
/// right, a landscape one down, by half the difference of its sides), or
/// with Transparent on a transparent background at (0, 0) with white pixels
/// left transparent. Null for a size that cannot be made.
[[nodiscard]] QImage ArtworkToBitmap(QIODevice& Stream, int Width, int Height, bool Transparent);
