#pragma once

// The store as Clipsmith's save sees it, in memory: what a read gives, what
// each write part gives back, and every write and list addition made.
#include <QStringList>
#include <QVector>

#include "clipsmith/cs_tracksave.h"

namespace track_store_fake {

struct TFakeTrackStore {
  TPlaylistEntry Stored;
  TTagEditResult ReadResult = trTag | trAdd;
  bool TagWriteOk = true;
  bool InfoWriteOk = true;
  struct TWrite {
    TPlaylistEntry Entry;
    uint8_t Flags;
  };
  QVector<TWrite> Writes;
  QStringList ListAdds;

  TTrackIO IO() {
    TTrackIO io;
    io.Read = [this](const QString&, TPlaylistEntry& e, uint8_t) {
      e = Stored;
      return ReadResult;
    };
    io.Write = [this](const QString&, const TPlaylistEntry& e, uint8_t flags) {
      Writes.append({e, flags});
      TTagEditResult r;
      if (flags == kWriteTagsAndInfo && TagWriteOk) r |= trTag;
      if (InfoWriteOk) r |= trAdd;
      return r;
    };
    io.AddToList = [this](const QString&, const QString& text) { ListAdds << text; };
    return io;
  }
};

}  // namespace track_store_fake
