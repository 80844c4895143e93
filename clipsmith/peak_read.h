#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "clipsmith/AudioPaint_calc.h"

/// The peak reduction both editors' waveform readers share, and the read
/// set their readers report to.

/// Largest read block of a reader, bytes. The block is where the peak
/// grouping starts again (ReducePeakBlock), not the reader's buffer.
constexpr int64_t kPeakReadMaxBlock = 16000000;
/// Floats in a reader's buffer: small enough that what the decoder wrote is
/// still in the cache when the reduction reads it.
constexpr int64_t kPeakReadBufferFloats = 65536;
/// The stream flags the readers open files with: Unicode name, decode only,
/// float samples.
constexpr uint32_t kPeakReadStreamFlags = 0x80200100;

/// Opens fileName as the readers' decode stream and gives its length in
/// bytes: 0 and -1 when it does not open. Where the file does not state its
/// length (a VBR MP3 without a Xing or Info frame, a WAV without samples)
/// it is counted, and counted says so; so is a file whose headers state
/// other than its audio (cut, joined), and stated, when given, then gets
/// the bytes they state (else 0). The caller frees the stream.
[[nodiscard]] uint32_t OpenPeakStream(const QString& fileName, int64_t& len, bool* counted = nullptr,
                                      int64_t* stated = nullptr);

/// A reader's stream from OpenPeakStream, freed on every way out of the read.
struct TPeakStream {
  uint32_t H = 0;
  TPeakStream() = default;
  TPeakStream(const TPeakStream&) = delete;
  TPeakStream& operator=(const TPeakStream&) = delete;
  ~TPeakStream();
};

/// Where decoded floats become peaks: Out has Bins entries, Filled of them
/// written so far; Max is the largest |sample| seen (1.0 = full scale).
struct TPeakSink {
  int16_t* Out = nullptr;
  int64_t Bins = 0;
  int64_t Filled = 0;
  float Max = 0;
};

/// Feeds one decoded block of count floats. Every 8 floats counted from the
/// block's start close a peak: the group's largest |sample| x 16384,
/// truncated and limited to the 16-bit range (infinity gives 32767); a last
/// group of fewer than 8 floats feeds only Max. NaN samples count for
/// nothing. Returns false when a group closed with every bin already filled:
/// the read ends there.
bool ReducePeakBlock(const float* samples, int64_t count, TPeakSink& sink) noexcept;

/// Zeros the bins of sink not written yet: a reader's array is not
/// zero-filled before it reads (TFileData), so every way out of a read ends
/// here.
void ZeroUnfilledPeaks(const TPeakSink& sink) noexcept;

/// Reads a decode stream in the blocks the peak grouping counts from: a
/// block is what one read of blockBytes gives (whole frames, at least one
/// group of 8 floats and one frame). A block larger than the buffer is read
/// in pieces of whole groups, so its peaks are those of one read of it.
/// One reader's, on its thread.
class TPeakBlockReader {
public:
  TPeakBlockReader(uint32_t stream, int64_t blockBytes, uint32_t chans,
                   int64_t bufferFloats = kPeakReadBufferFloats);
  TPeakBlockReader(const TPeakBlockReader&) = delete;
  TPeakBlockReader& operator=(const TPeakBlockReader&) = delete;

  /// Decodes and drops up to bytes, in whole frames, until the stream ends
  /// or stop() says so.
  void Skip(int64_t bytes, const std::function<bool()>& stop);
  /// Feeds the next block to sink: the bytes read (less than a block at the
  /// end of the stream or when stop() said so), 0 once the stream has
  /// ended, -1 on an error with nothing read. full is set when a group
  /// closed with every bin filled; nothing is read after it.
  int64_t ReadBlock(TPeakSink& sink, bool& full, const std::function<bool()>& stop);

private:
  const uint32_t FStream;
  int64_t FBlockBytes = 0;  // whole frames
  int64_t FPieceBytes = 0;  // whole frames and whole groups, or the block
  std::unique_ptr<float[]> FBuf;
};

/// The figures of one finished reader, or of a whole read once joined.
struct TPeakReadResult {
  TFileData FileData;         // peaks
  float MaxFileData = 0;      // largest |sample|, 1.0 = full scale
  int64_t FileLen = 0;        // bytes of the decoded float stream; 0 when the file did not open
  int32_t BytesInSecond = 0;  // bytes of one second of it; 0 when the file did not open
  bool LengthCounted = false; // the file only estimates its length: FileLen is the decoded count
  // One reader's part, for the join:
  int64_t PartBytes = 0;      // bytes decoded in the part, pre-roll not counted
  int64_t PeaksFilled = 0;    // peaks written into the part's slice
  int64_t EndedAt = -1;       // bytes: where the stream ended before the part did; -1 when it did not
  // A whole read, once joined:
  int64_t StatedLen = 0;      // bytes the file's header states where less decodes (FileLen); else 0
                              // (from reader 0 of a counted file: what its header states, for the join)
};

/// The countdown of one read's readers, with the generation the owner gave
/// the read. Shared by the owner (main thread) and its readers; the owner
/// acts only on a read whose generation is current.
///
/// The last reader to finish queues onDone(generation) to the receiver's
/// thread, unless the read was cancelled or that reader was told to
/// terminate; a receiver deleted meanwhile gets nothing. Nobody ever waits
/// for the main thread, so the owner may wait for the readers at any time.
///
/// FCountLock guards FCancelled against the post.
class TReadCountdown {
public:
  TReadCountdown(uint64_t generation, int readers, QObject* receiver, std::function<void(uint64_t)> onDone);

  uint64_t Generation() const noexcept { return FGeneration; }
  /// Any thread. Once it returns, the read posts nothing more.
  void Cancel();
  bool Cancelled() const;
  /// Each reader calls this once, last, after writing its result.
  void ReaderDone(bool terminated);

private:
  const uint64_t FGeneration;
  std::atomic<int> FRunning;
  const QPointer<QObject> FReceiver;
  const std::function<void(uint64_t)> FOnDone;
  mutable std::mutex FCountLock;
  bool FCancelled = false;
};

/// One peak read: its readers' results beside the countdown.
///
/// FLock guards FShared and FShareBins.
class TPeakReadSet : public TReadCountdown {
public:
  TPeakReadSet(uint64_t generation, int readers, QObject* receiver, std::function<void(uint64_t)> onDone);

  /// Reader i's result, written by reader i before ReaderDone; the owner
  /// reads it only after the done call.
  TPeakReadResult& Part(int i) { return FParts[size_t(i)]; }
  int Parts() const noexcept { return int(FParts.size()); }

  /// For readers that each fill one equal part of one array: part i's slice
  /// of Parts() x bins peaks, made (not written) by the first reader to ask,
  /// so that nobody waits while another zero-fills tens of MB. A reader whose
  /// bins differ from the first one's gets the first one's; nullptr for a
  /// part out of range.
  int16_t* SharedSlice(int part, int64_t bins, int64_t& sliceBins);
  /// Reader part has written its slice, or zeroed what it did not write.
  void SliceSettled(int part);
  /// The shared array (empty when no reader opened the file), with the
  /// slices no reader settled zeroed; the owner takes it once, after the
  /// done call.
  TFileData TakeShared();

private:
  std::vector<TPeakReadResult> FParts;

  std::mutex FLock;
  TFileData FShared;
  int64_t FShareBins = -1;
  std::vector<bool> FSettled;  // per part
};
