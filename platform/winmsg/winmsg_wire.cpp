/*
 * Packs window messages into frames and unpacks them from a byte stream. EncodeFrame writes the
 * fixed 56-byte header field by field, then the copy-data bytes. DecodeFrame works on a receive
 * buffer and an offset the caller keeps: it returns drNeedMore until a whole frame is present, and
 * drMalformed as soon as the bytes already seen cannot start a valid frame.
 */
#include "platform/winmsg/winmsg_wire.h"

#include <QtEndian>
#include <algorithm>

namespace {

// Each helper moves the cursor past the bytes it handled, so the calls below must stay in header
// order.
void Put32(char*& p, uint32_t v) {
  qToLittleEndian(v, p);
  p += 4;
}
void Put64(char*& p, uint64_t v) {
  qToLittleEndian(v, p);
  p += 8;
}
uint32_t Get32(const char*& p) {
  const uint32_t v = qFromLittleEndian<uint32_t>(p);
  p += 4;
  return v;
}
uint64_t Get64(const char*& p) {
  const uint64_t v = qFromLittleEndian<uint64_t>(p);
  p += 8;
  return v;
}

}  // namespace

QByteArray EncodeFrame(const TWireFrame& frame) {
  // Every byte is written below: 8 fields of 4 bytes plus 3 of 8 make 56, then exactly Data.size()
  // bytes.
  QByteArray out(kFrameHeaderBytes + frame.Data.size(), Qt::Uninitialized);
  char* p = out.data();
  Put32(p, kFrameMagic);
  Put32(p, uint32_t(frame.Data.size()));
  Put32(p, frame.Kind);
  Put32(p, frame.Seq);
  Put32(p, frame.Target);
  Put32(p, frame.Msg);
  Put32(p, frame.Flags);
  Put32(p, frame.TimeoutMs);
  Put64(p, uint64_t(frame.WParam));
  Put64(p, uint64_t(frame.LParam));
  Put64(p, frame.DwData);
  if (!frame.Data.isEmpty()) memcpy(p, frame.Data.constData(), size_t(frame.Data.size()));
  return out;
}

TDecodeResult DecodeFrame(const QByteArray& buffer, qsizetype& offset, TWireFrame& frame) {
  if (offset < 0 || offset > buffer.size()) return drMalformed;
  const qsizetype avail = buffer.size() - offset;
  // With fewer than 8 bytes the length is not yet readable, but the magic's bytes, least
  // significant first, can already be compared one by one.
  if (avail < 8) {
    // A wrong magic is known from its first bytes on.
    for (qsizetype i = 0; i < std::min<qsizetype>(avail, 4); ++i)
      if (buffer[offset + i] != char((kFrameMagic >> (8 * i)) & 0xFF)) return drMalformed;
    return drNeedMore;
  }
  const char* p = buffer.constData() + offset;
  if (Get32(p) != kFrameMagic) return drMalformed;
  const uint32_t dataLen = Get32(p);
  // The length is judged before the rest of the header or the data is waited for, so a huge length
  // cannot hold the connection.
  if (dataLen > kMaxCopyDataBytes) return drMalformed;
  if (avail < kFrameHeaderBytes) return drNeedMore;
  TWireFrame f;
  f.Kind = Get32(p);
  f.Seq = Get32(p);
  f.Target = Get32(p);
  f.Msg = Get32(p);
  f.Flags = Get32(p);
  f.TimeoutMs = Get32(p);
  f.WParam = int64_t(Get64(p));
  f.LParam = int64_t(Get64(p));
  f.DwData = Get64(p);
  if (f.Kind < fkPost || f.Kind > fkReply || (f.Flags & ~kKnownFrameFlags) != 0) return drMalformed;
  // The frame and the offset change only on drFrame; on drNeedMore the caller appends bytes and
  // calls again at the same offset.
  if (avail - kFrameHeaderBytes < qsizetype(dataLen)) return drNeedMore;
  f.Data = QByteArray(p, qsizetype(dataLen));
  frame = std::move(f);
  offset += kFrameHeaderBytes + qsizetype(dataLen);
  return drFrame;
}
