#pragma once

#include <QByteArray>
#include <cstdint>

/// The frames that carry window messages over a local socket between two
/// processes. Little-endian, fixed header, then the copy-data bytes exactly
/// as the sender gave them. Pure functions; any thread.
///
/// Header (56 bytes): magic "KWM1" (u32), data length (u32), kind, sequence,
/// target handle, message, flags, time-out in ms (u32 each), wParam and
/// lParam (i64), dwData (u64).

enum TFrameKind : uint32_t {
  fkPost = 1,   // no answer
  fkSend = 2,   // answered by one fkReply with the same sequence
  fkReply = 3,  // lParam holds the result
};

enum TFrameFlag : uint32_t {
  ffCopyData = 1,     // a WM_COPYDATA record: dwData and the data bytes
  ffUndelivered = 2,  // reply: the target did not exist or went away
};
inline constexpr uint32_t kKnownFrameFlags = ffCopyData | ffUndelivered;

inline constexpr uint32_t kFrameMagic = 0x314D574B;  // "KWM1" read as little-endian
inline constexpr int kFrameHeaderBytes = 56;
/// Largest copy-data record a frame may carry. The records of the suite are
/// a few KiB; tag requests with long texts stay far below this.
inline constexpr uint32_t kMaxCopyDataBytes = 16u * 1024 * 1024;

struct TWireFrame {
  uint32_t Kind = 0;
  uint32_t Seq = 0;        // send: request number of the sender; reply: the one answered
  uint32_t Target = 0;     // addressed handle (0 in replies)
  uint32_t Msg = 0;
  uint32_t Flags = 0;      // TFrameFlag bits
  uint32_t TimeoutMs = 0;  // send: how long the sender waits, 0 for no limit
  int64_t WParam = 0;      // WM_COPYDATA: the sender's handle as the sender claims it
  int64_t LParam = 0;      // reply: the result
  uint64_t DwData = 0;
  QByteArray Data;         // copy-data bytes (at most kMaxCopyDataBytes)
};

/// The frame's bytes; Data longer than kMaxCopyDataBytes is a caller's bug.
[[nodiscard]] QByteArray EncodeFrame(const TWireFrame& frame);

enum TDecodeResult {
  drNeedMore,   // buffer holds no complete frame yet
  drFrame,      // frame filled, offset moved past it
  drMalformed,  // the stream is broken: drop the connection
};

/// Decodes the frame at buffer[offset]. Rejects a bad magic, an unknown kind
/// or flag and a data length over kMaxCopyDataBytes before any byte of data
/// is waited for.
[[nodiscard]] TDecodeResult DecodeFrame(const QByteArray& buffer, qsizetype& offset, TWireFrame& frame);
