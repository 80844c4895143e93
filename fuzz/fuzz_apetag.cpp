// APEv2 reader and writer over arbitrary bytes: the file end is outside
// input (a footer or item can claim any size). Each input is also written
// back, which exercises the cut rules and the refusal of damaged tags.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "foundation/hx_errors.h"
#include "store/APETag.h"
#include "store/ByteStore.h"

namespace {

class TMemStore : public TByteStore {
public:
  QByteArray Data;
  QString Name() const override { return QStringLiteral("fuzz.mp3"); }
  bool IsStreamOrSidecar() const override { return false; }
  bool Exists() const override { return true; }
  void Create() override {}
  bool IsReadOnly() const override { return false; }
  bool RemoveReadOnly() override { return true; }
  void Open(bool) override {}
  void Close() override {}
  int64_t Size() const override { return Data.size(); }
  int64_t ReadAt(int64_t pos, char* buffer, int64_t len) override {
    if (pos < 0 || len < 0 || pos > Data.size()) throw EReadError(QStringLiteral("bad read"));
    const int64_t n = std::min<int64_t>(len, Data.size() - pos);
    std::memcpy(buffer, Data.constData() + pos, size_t(n));
    return n;
  }
  void Truncate(int64_t size) override {
    if (size < 0 || size > Data.size()) throw EWriteError(QStringLiteral("bad cut"));
    Data.truncate(qsizetype(size));
  }
  void Append(const char* d, int64_t len) override { Data.append(d, qsizetype(len)); }
  void WriteAt(int64_t pos, const char* d, int64_t len) override {
    if (pos < 0 || len < 0 || pos + len > Data.size()) throw EWriteError(QStringLiteral("bad write"));
    std::memcpy(Data.data() + pos, d, size_t(len));
  }
  void Flush() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemStore store;
  store.Data = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
  TAPETag tag;
  const bool clean = tag.ReadFromStore(store);
  (void)tag.SeekFieldD("Level");
  TMemStore removed = store;
  const bool removedOk = TAPETag().RemoveTagFromStore(removed);
  const QByteArray before = store.Data;
  const bool written = tag.WriteToStore(store);
  if (!clean) {
    // A tag that did not read cleanly is neither cut nor rewritten.
    if (removedOk && tag.Exists()) __builtin_trap();
    if (written || store.Data != before) __builtin_trap();
    return 0;
  }
  if (!written) return 0;
  // An appended tag can move older bytes that say "TAG" to where an ID3v1
  // tag sits, which makes the old data in front of it read as a damaged tag.
  auto id3At = [](const QByteArray& d) { return d.size() >= 128 && d.mid(d.size() - 128, 3) == "TAG"; };
  if (!id3At(before) && id3At(store.Data)) return 0;
  TAPETag back;
  if (!back.ReadFromStore(store)) __builtin_trap();  // nothing but I/O can fail a read
  return 0;
}
