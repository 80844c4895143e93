#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

/// The waveform painter's arithmetic, free of widgets so that both editors'
/// windowless code and the tests can use it. Any thread.

/// Peaks of a decoded float stream: one entry per group of 8 consecutive
/// float samples (channels interleaved), the group's largest |sample| x 16384,
/// truncated and limited to the 16-bit range (full scale 1.0 = 16384).
///
/// Its allocator leaves the peaks that resize (or the size-only
/// constructor) adds unset: a long file's array is tens of MB, faulted in
/// by whichever thread touches it first, and its readers write every peak,
/// or zero the rest, themselves. Give a value (assign, the (n, value)
/// constructor) wherever zeros are wanted.
template <class T>
struct TPeakAllocator {
  using value_type = T;
  TPeakAllocator() = default;
  template <class U>
  TPeakAllocator(const TPeakAllocator<U>&) noexcept {}
  [[nodiscard]] T* allocate(size_t n);
  void deallocate(T* p, size_t) noexcept { ::operator delete(p); }
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
  template <class U>
  bool operator==(const TPeakAllocator<U>&) const noexcept {
    return true;
  }
};

/// Where the system has huge pages, asks for them over [p, p + bytes), so
/// that a long array faults in 2 MB at a time rather than 4 KB.
void AdviseHugePages(void* p, size_t bytes) noexcept;

template <class T>
T* TPeakAllocator<T>::allocate(size_t n) {
  T* p = static_cast<T*>(::operator new(n * sizeof(T)));
  AdviseHugePages(p, n * sizeof(T));
  return p;
}

using TFileData = std::vector<int16_t, TPeakAllocator<int16_t>>;

/// Full scale of a peak.
constexpr double kPeakFullScale = 16384.0;
/// Headroom above full scale the painter keeps: a full-scale peak reaches
/// 1 / 1.15 of the half height. Single precision, as the stored value is.
constexpr float kVisualMaxFD = 1.15f;
/// The columns are counted in pieces this wide (once the widest drawing
/// surface), each continuing from where the previous one ended; the column
/// ranges, and so the drawn waveform, depend on it.
constexpr int kRenderChunkPx = 8192;

/// The stream geometry every conversion needs.
struct TWaveGeometry {
  int64_t FileLen = 0;        // bytes of the decoded float stream
  int32_t BytesInSecond = 0;  // bytes of one second of that stream
  double WidthF = 0;          // width of the painter in pixels

  /// False while a conversion would divide by zero: an undecodable file
  /// leaves both figures at 0.
  [[nodiscard]] bool Valid() const noexcept { return FileLen > 0 && BytesInSecond > 0; }
};

/// Pixel of the play cursor; 0 while FileLen is 0 or less.
[[nodiscard]] int64_t CursorPosToPx(int64_t cursorBytes, const TWaveGeometry& g) noexcept;
/// Milliseconds at pixel x; -1 when the width or the bytes per second are 0 or less.
[[nodiscard]] int64_t PxToMsCalc(int32_t x, const TWaveGeometry& g) noexcept;
/// Pixel of ms milliseconds; -1 when FileLen is 0 or less.
[[nodiscard]] int32_t MsToPxCalc(int64_t ms, const TWaveGeometry& g) noexcept;
/// Byte position under pixel x (the cursor a click sets); 0 without a width.
[[nodiscard]] int64_t PxToBytes(double x, const TWaveGeometry& g) noexcept;
/// Length of the file in whole milliseconds; 0 while the geometry is not valid.
[[nodiscard]] int64_t FileLenMs(const TWaveGeometry& g) noexcept;

/// The largest |peak| of every pixel column of a waveform width px wide:
/// entry x is the column drawn at x. Columns are taken in pieces of at most
/// kRenderChunkPx; within a piece column i ends at Trunc(i x step) plus the
/// index the previous piece ended at, step = Length / width, so every peak
/// is read by one column at most; a column whose range is empty is 0. Empty
/// data gives all zeros, a width of 0 or less an empty result.
[[nodiscard]] std::vector<int32_t> ColumnPeaks(const int16_t* data, int64_t length, int width);

/// Height in pixels above the centre line of a column peak on a painter
/// height px high, with the level change gain (a factor) applied; 0 .. height.
[[nodiscard]] int32_t PeakHeightPx(int32_t peak, double gain, int height) noexcept;
/// PeakHeightPx of every column peak; out has count entries.
void PeakHeightsPx(const int32_t* peaks, size_t count, double gain, int height, int32_t* out) noexcept;
/// Distance of the 0 dBFS lines from the centre line.
[[nodiscard]] int32_t ZeroLevelOffsetPx(int height) noexcept;
/// True when the level change pushes the loudest sample past full scale.
[[nodiscard]] bool LevelChangeClips(double levelChangeDb, float maxFileData) noexcept;

/// A colour (0x00BBGGRR) and an alpha as 0xAARRGGBB.
[[nodiscard]] uint32_t ColorToARGB(uint32_t bgr, uint8_t alpha) noexcept;
/// The centre line's colour: each of R, G, B 20 % brighter, limited to 255.
[[nodiscard]] uint32_t BrightenColor(uint32_t bgr) noexcept;

/// A label box: left, top, width and height in pixels.
struct TLabelBox {
  int32_t X = 0, Y = 0, W = 0, H = 0;
  bool operator==(const TLabelBox&) const = default;
};
/// Where the box of a label whose line is at lineX goes: right of the line,
/// or left of it when it would cross the right edge; at yPos, but no lower
/// than clientH - 15. textW and textH are the caption's measured size, spare
/// the 2 px added on the right of the caption.
[[nodiscard]] TLabelBox LabelBoxRect(int32_t lineX, int32_t yPos, int32_t textW, int32_t textH, int32_t clientW,
                                     int32_t clientH, int32_t spare) noexcept;

/// The four envelope positions (bytes; -1 = not set), handle order.
struct TFadePositions {
  int64_t Start = -1, FadeIn = -1, FadeOut = -1, End = -1;
  bool operator==(const TFadePositions&) const = default;
};
/// Moves handle (0 start, 1 fade-in, 2 fade-out, 3 end) to pixel x of a
/// painter width px wide over a stream fileLen bytes long, then keeps fade-in
/// at or after start and fade-out at or before end, and every position
/// within 0 .. fileLen. Fade-in against fade-out and start against end are
/// not compared.
[[nodiscard]] TFadePositions DragHandle(TFadePositions p, int handle, double x, double width,
                                        int64_t fileLen) noexcept;
/// A dragged label's new position in ms: PxToMs of x within 0 .. the file's length.
[[nodiscard]] int64_t DragLabelMs(int32_t x, const TWaveGeometry& g) noexcept;
