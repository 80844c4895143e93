/*
 * Turns the ad settings into one playlist for each day, hour and minute slot, with a matching
 * event for each, and offers a tester that runs the same steps for a single slot. RunExport drives
 * TExport in a fixed order. LoadAds picks the ads active at the run's fixed time, through a
 * process-wide cache keyed to the settings object and a change counter. CreateBlocks makes the
 * slots, AssignTracks puts each ad into the slots its marks name and orders it, and
 * CreatePlaylists clears the working folder and has a TPlaylistCreator fill and write each block.
 * Each creator adds intro, ads with separators, outro and sweepers; the per-run lists (durations,
 * separators, sweepers, intro and outro queues) live on the TExport and are shared by every
 * creator it makes.
 */
#include "ad_export.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <mutex>

#include "ad_export_events.h"
#include "ad_settings.h"
#include "audio/m3u_playlist.h"
#include "foundation/BaseType.h"
#include "foundation/com_paths.h"
#include "foundation/hx_errors.h"
#include "foundation/hx_inifile.h"
#include "foundation/kv_itemkinds.h"
#include "platform/codepage.h"
#include "platform/msgbox.h"
#include "store/kv_container.h"

using namespace Qt::StringLiterals;

namespace {

// Set by RunExport for the whole process; CreatePlaylist reads it to expand track-list intros and
// outros even when the settings don't ask for it.
std::atomic<bool> gRemoteMode{false};

// The active ads of one settings object. Keyed to that object (a weak
// reference, so a freed profile can never be read through it) and to the
// change counter the windows bump on every ad or mark edit.
struct TActiveAdsCache {
  std::mutex Lock;  // guards every field
  // False after FreeAdCache, so the next LoadAds always rebuilds.
  bool Valid = false;
  std::weak_ptr<TSpotwellIni> Owner;
  // Compared with the run's settings pointer; the weak Owner is still checked, because a freed
  // object's address can be reused by a new one.
  const TSpotwellIni* OwnerAddress = nullptr;
  // The value of gAdChanges when Ads was built; any MarkAdsChanged since then makes the cache
  // stale.
  uint64_t Generation = 0;
  // Pointers into the owner's FAdTracks items, valid only while that settings object lives.
  std::vector<TAdTrackPar*> Ads;
};

// A function-local static, so it is built on first use and shared by every export and tester in
// the process.
TActiveAdsCache& AdCache() {
  static TActiveAdsCache cache;
  return cache;
}

// Only ever incremented; LoadAds compares it with the cache's Generation.
std::atomic<uint64_t> gAdChanges{0};

constexpr int64_t kMsPerDay = 86400000;

// Activity is judged in whole milliseconds: an hour boundary such as 14/24
// is not exact in days, and a ulp must not decide whether an ad plays.
int64_t DaysToMs(TDateTime days) { return std::llround(days * double(kMsPerDay)); }

// Walks from the last item down to index 1, swapping each item with one picked by random.Next(i +
// 1); lists of 0 or 1 items stay as they are.
void Shuffle(QStringList& list, TAdRandom& random) {
  for (qsizetype i = list.size() - 1; i >= 1; --i) list.swapItemsAt(i, random.Next(int(i) + 1));
}

/// The one test both the playlist's extension and its encoding follow.
bool AnsiPlaylist(const TSpotwellIni& ini) { return ini.PlaylistFormat() == 0; }

// Every parse or type error in FormatTemplate ends here, with the whole template in the message.
[[noreturn]] void BadFormat(const QString& format) {
  throw EConvertError(u"Format '%1' invalid or incompatible with argument"_s.arg(format));
}

QString WithSlash(const QString& folder) {
  return folder.endsWith(u'/') ? folder : folder + u'/';
}

/// mkdir -p of path; 0 or the errno of the step that failed.
int MakeFolders(const QByteArray& path) {
  // An existing path ends the recursion: 0 if it is a folder, ENOTDIR if it is a file.
  struct stat st{};
  if (::stat(path.constData(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  // Only a missing path is worth creating; any other stat error is returned as is.
  if (errno != ENOENT) return errno;
  // A trailing slash is skipped, so "/a/b/" and "/a/b" both find the slash before "b" and recurse
  // into "/a".
  const qsizetype slash = path.lastIndexOf('/', path.endsWith('/') ? path.size() - 2 : -1);
  // slash is 0 for a child of the root and -1 for a name without a slash; neither recurses, so the
  // root is never created.
  if (slash > 0)
    if (const int err = MakeFolders(path.left(slash))) return err;
  // EEXIST counts as success, because another process may create the same folder between the stat
  // and the mkdir.
  if (::mkdir(path.constData(), 0777) == 0 || errno == EEXIST) return 0;
  return errno;
}

/// Makes folder and its missing parents, or throws with the system's reason.
void ForceFolder(const QString& folder) {
  // The path goes through QFile::encodeName, so the system calls get the file-system encoding of
  // the name.
  if (const int err = MakeFolders(QFile::encodeName(folder)))
    throw EFCreateError(u"Cannot create folder %1: %2"_s.arg(folder, SysErrorMessage(err)));
}

}  // namespace

// ---------------------------------------------------------------------------
// Process-wide state

bool RemoteMode() { return gRemoteMode.load(std::memory_order_relaxed); }

// Drops the pointers into the settings; the next LoadAds rebuilds the list from scratch.
void FreeAdCache() {
  TActiveAdsCache& c = AdCache();
  std::lock_guard<std::mutex> g(c.Lock);
  c.Valid = false;
  c.Owner.reset();
  c.OwnerAddress = nullptr;
  c.Ads.clear();
}

// The windows call this on every ad or mark edit; the counter bump also makes a cache rebuilt by
// another thread between these two steps stale.
void MarkAdsChanged() {
  gAdChanges.fetch_add(1, std::memory_order_relaxed);
  FreeAdCache();
}

// ---------------------------------------------------------------------------
// Type conflicts

bool TResolveTypeConflict::SameType(int a, int b) const {
  // Case-sensitive on purpose; two empty types are one type.
  return B.FAds[size_t(a)]->FAType == B.FAds[size_t(b)]->FAType;
}

// Priorities are compared as plain ints; lower values are placed first in a block.
int TResolveTypeConflict::PriorityOf(int position) const { return B.FAds[size_t(position)]->FPriority; }

// Costs 10 for each neighbouring pair of one type, so [A, A, B, B] scores -20 and an order with no
// such pair scores 0, the best possible.
double TResolveTypeConflict::Score(const std::vector<int>& indices) const {
  int conflicts = 0;
  for (size_t k = 1; k < indices.size(); ++k)
    if (SameType(indices[k], indices[k - 1])) ++conflicts;
  return -10.0 * conflicts;
}

// Builds an order by inserting ads one by one: each ad goes before the first placed ad it differs
// in type from, whose neighbours also differ from it, and whose priority is not below its own; if
// there is no such place, it is appended at the end.
TSolution TResolveTypeConflict::GreedySolution() const {
  const int n = int(B.FAds.size());
  std::vector<int> l{0};
  l.reserve(size_t(n));
  for (int p = 1; p < n; ++p) {
    const int count = int(l.size());
    int at = -1;
    for (int q = 0; q < count; ++q) {
      if (SameType(p, l[size_t(q)])) continue;
      if (q > 0 && SameType(p, l[size_t(q - 1)])) continue;
      if (q < count - 1 && SameType(p, l[size_t(q + 1)])) continue;
      // Keeps the list ascending by priority: an ad is never placed ahead of one with a lower
      // priority value.
      if (PriorityOf(l[size_t(q)]) < PriorityOf(p)) continue;
      at = q;
      break;
    }
    if (at < 0)
      l.push_back(p);
    else
      l.insert(l.begin() + at, p);
  }
  // Each of the n ads is placed exactly once, so a different count means a logic error, not bad
  // input.
  if (int(l.size()) != n) throw Exception(u"ResolveTypeConflict item count mismatch"_s);
  TSolution s;
  s.Score = Score(l);
  s.Indices = std::move(l);
  return s;
}

// Works on a copy, so the caller's solution stays usable as the current state if the move is
// rejected.
TSolution TResolveTypeConflict::CreateNeighborSolution(const TSolution& solution) {
  TSolution next = solution;
  const int n = int(next.Indices.size());
  int conflicts[3];
  int conflictCount = 0;
  // Only the first three same-type pairs are collected, which bounds the scan's output; the chosen
  // position is the second ad of a pair.
  for (int j = 1; j < n && conflictCount < 3; ++j)
    if (SameType(next.Indices[size_t(j)], next.Indices[size_t(j - 1)])) conflicts[conflictCount++] = j;
  // With no conflict left, any position may move, so the search can still leave a plateau.
  const int p = conflictCount > 0 ? conflicts[FRandom.Next(conflictCount)] : FRandom.Next(n);
  // After 31 draws without a partner of equal priority, the copy is returned unchanged with its
  // old score.
  for (int attempt = 0; attempt < 31; ++attempt) {
    const int q = FRandom.Next(n);
    if (q == p) continue;
    // Only equal priorities trade places, so the priority order holds.
    if (PriorityOf(next.Indices[size_t(q)]) != PriorityOf(next.Indices[size_t(p)])) continue;
    std::swap(next.Indices[size_t(p)], next.Indices[size_t(q)]);
    next.Score = Score(next.Indices);
    break;
  }
  return next;
}

// algo 1 keeps the greedy order; any other value starts from the block's current order and runs
// simulated annealing on it. Blocks of fewer than three ads are left as they are.
void TResolveTypeConflict::Execute(int algo) {
  const int n = int(B.FAds.size());
  if (n < 3) return;
  TSolution current;
  if (algo == 1) {
    current = GreedySolution();
    current.Score = 0;  // taken as it is: no search follows
  } else {
    current.Indices.resize(size_t(n));
    for (int k = 0; k < n; ++k) current.Indices[size_t(k)] = k;
    current.Score = Score(current.Indices);
  }
  TSolution best = current;
  if (best.Score != 0) {
    // Both limits grow with the block size: 25 ads give 750 iterations and a stall limit of 175; 3
    // ads give 90 and 21.
    const int maxIterations = int(std::trunc(n / 10.0 * 300));
    const int stallLimit = int(std::trunc(n / 10.0 * 70));
    int stall = 0;
    for (int it = 0; it < maxIterations; ++it) {
      TSolution neighbour = CreateNeighborSolution(current);
      // A better neighbour always replaces the current order; only a new best resets the stall
      // counter.
      if (neighbour.Score > current.Score) {
        current = std::move(neighbour);
        if (current.Score > best.Score) {
          best = current;
          if (best.Score == 0) break;
          stall = 0;
        } else {
          ++stall;
        }
      } else {
        // Both scores are negative here, so the division is safe.
        const double r = FRandom.NextDouble();
        // A worse or equal neighbour is accepted with chance 0.4 × current/neighbour: current -20
        // against neighbour -40 gives 0.2, and an equal score gives 0.4.
        if (r < 0.2 * current.Score / neighbour.Score * 2)
          current = std::move(neighbour);
        else
          ++stall;
      }
      // Stalls count rejected moves and improvements that don't beat the best, so a long run
      // without a new best stops the search early.
      if (stall >= stallLimit) break;
    }
  }
  // The block's pointer list is rebuilt in the best order found; the ad objects themselves are not
  // moved.
  std::vector<TAdTrackPar*> ordered;
  ordered.reserve(size_t(n));
  for (int k : best.Indices) ordered.push_back(B.FAds[size_t(k)]);
  B.FAds = std::move(ordered);
}

// ---------------------------------------------------------------------------
// Sweeper search

std::vector<int> TSweeperSearch::Choose(int64_t targetMs, TAdRandom& random, int64_t* combinations) const {
  // Reservoir sampling: the k-th combination replaces the kept one with
  // chance 1/k, which is a uniform pick without recording them all.
  std::vector<int> chosen;
  // Counts every combination reported, even past the int range, so the caller can learn how many
  // matched.
  int64_t seen = 0;
  FindCombinations(targetMs, [&](const int* picked, int count) {
    ++seen;
    // Next takes an int, so past 2^31 - 1 combinations the 1-in-seen chance is drawn from
    // NextDouble instead.
    const bool take = seen <= 0x7FFFFFFF ? random.Next(int(seen)) == 0
                                         : random.NextDouble() * double(seen) < 1.0;
    if (take) chosen.assign(picked, picked + count);
  });
  if (combinations) *combinations = seen;
  // The kept combination is shuffled, so the sweepers aren't played in the order the search found
  // them.
  for (size_t i = chosen.size(); i > 1; --i) std::swap(chosen[i - 1], chosen[size_t(random.Next(int(i)))]);
  return chosen;
}

// ---------------------------------------------------------------------------
// File names

QString FormatTemplate(const QString& format, const std::vector<TFormatArg>& args) {
  // Expands a Format-style template: %[index:][-][width][.precision]type, where the type is d, u,
  // x or s in either case, and %% gives a percent sign.
  QString out;
  out.reserve(format.size() + 16);
  const qsizetype len = format.size();
  int nextArg = 0;
  qsizetype i = 0;
  // Reads ASCII digits only; the check before each step stops the value from passing about a
  // million, so it can never overflow an int.
  auto readNumber = [&](int& value) {
    const qsizetype start = i;
    value = 0;
    while (i < len && format[i].isDigit() && format[i].unicode() < 128) {
      if (value > 100000) BadFormat(format);
      value = value * 10 + (format[i].unicode() - '0');
      ++i;
    }
    return i > start;
  };
  while (i < len) {
    const QChar c = format[i++];
    if (c != u'%') {
      out += c;
      continue;
    }
    // A lone trailing % is an error, not literal text.
    if (i >= len) BadFormat(format);
    if (format[i] == u'%') {
      out += u'%';
      ++i;
      continue;
    }
    int number = 0;
    int width = -1;
    int precision = -1;
    bool left = false;
    if (readNumber(number)) {
      if (i < len && format[i] == u':') {
        // An explicit index also moves the implicit counter: "%2:d%d" uses arguments 2 and then 3.
        nextArg = number;
        ++i;
      } else {
        // A number without a colon is the width, so "%5d" pads to 5 but a '-' after a width is not
        // read as left alignment.
        width = number;
      }
    }
    if (width < 0) {
      if (i < len && format[i] == u'-') {
        left = true;
        ++i;
      }
      if (readNumber(number)) width = number;
    }
    if (i < len && format[i] == u'.') {
      ++i;
      if (!readNumber(precision)) BadFormat(format);
    }
    if (i >= len) BadFormat(format);
    const char16_t type = QChar::toLower(format[i++].unicode());
    // Running out of arguments or naming a missing index throws instead of reading past the
    // vector.
    if (nextArg < 0 || nextArg >= int(args.size())) BadFormat(format);
    const TFormatArg& arg = args[size_t(nextArg++)];
    QString piece;
    switch (type) {
      case u'd':
      case u'u':
      case u'x': {
        if (arg.IsText) BadFormat(format);
        int64_t value = arg.Number;
        // Our arguments are 32-bit integers: "u" and "x" show them unsigned.
        if (type != u'd') value = int64_t(uint32_t(int32_t(value)));
        const bool negative = value < 0;
        QString digits = QString::number(negative ? -value : value, type == u'x' ? 16 : 10).toUpper();
        // On numbers, precision pads with zeros before any sign: 7 with ".2" gives "07", and -7
        // gives "-07".
        if (precision > digits.size()) digits = QString(precision - digits.size(), u'0') + digits;
        piece = negative ? u'-' + digits : digits;
        break;
      }
      case u's':
        if (!arg.IsText) BadFormat(format);
        // On text, precision truncates: "%.3s" with "Monday" gives "Mon".
        piece = precision >= 0 ? arg.Text.left(precision) : arg.Text;
        break;
      default:
        BadFormat(format);
    }
    // Width pads with spaces on the left, or on the right with '-': "%-5s" with "Mo" gives "Mo
    // ". A longer piece is never cut.
    if (width > piece.size()) {
      const QString pad(width - piece.size(), u' ');
      piece = left ? piece + pad : pad + piece;
    }
    out += piece;
  }
  return out;
}

namespace {

/// The forms a folder goes by: its clean absolute path and, when it exists,
/// its path with the links resolved.
QStringList FolderForms(const QString& folder) {
  QStringList forms;
  // An empty folder has no forms, so it can never match or block anything.
  if (folder.isEmpty()) return forms;
  const QFileInfo info(folder);
  forms << QDir::cleanPath(info.absoluteFilePath());
  const QString canonical = info.canonicalFilePath();
  // The canonical form is added only when the folder exists and differs, so a link to a protected
  // folder is still caught.
  if (!canonical.isEmpty() && canonical != forms.front()) forms << canonical;
  return forms;
}

/// folder is kept or lies above it (or is a root).
bool IsFolderOrAbove(const QString& folder, const QString& kept) {
  // For example, "/home" against kept "/home/u" is true, because "/home/u" starts with "/home/".
  return folder == kept || QDir(folder).isRoot() || kept.startsWith(folder + u'/');
}

}  // namespace

// Only playlist files (.m3u, .m3u8 and .sdl, any case) directly in the folder are deleted;
// subfolders and other files stay.
void ClearWorkFolder(const QString& folder) {
  if (folder.trimmed().isEmpty()) throw Exception(u"The working folder is not set"_s);
  // Playlists here or above these folders belong to the user or to the
  // other programs, never to one profile's export.
  const QStringList targets = FolderForms(folder);
  // Every clean and canonical form of the target is tested against every form of each protected
  // folder, and one match stops the run before anything is removed.
  for (const QString& kept : {QDir::rootPath(), QDir::homePath(), QDir::currentPath(), DataFolder(), UserFolder()})
    for (const QString& k : FolderForms(kept))
      for (const QString& t : targets)
        if (IsFolderOrAbove(t, k)) throw Exception(u"Refusing to clear the folder %1"_s.arg(folder));
  // targets is not empty here, because the folder passed the trimmed-empty check above.
  const QDir dir(targets.front());
  for (const QFileInfo& fi : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
    const QString suffix = fi.suffix().toLower();
    if (suffix == "m3u8"_L1 || suffix == "sdl"_L1 || suffix == "m3u"_L1) QFile::remove(fi.absoluteFilePath());
  }
}

// ---------------------------------------------------------------------------
// TExport

TExport::TExport(const TAdContext& context, bool preview)
    : FContext(context), FIni(context.Settings), FPreview(preview), FNow(context.CurrentTime()) {
  (void)context.Ini();  // a run without settings fails here, with a clear text
}

// The blocks are owned through unique_ptr; the ads in AL belong to the settings object and are not
// freed here.
TExport::~TExport() = default;

// FNow was captured once in the constructor, so every ad of a run is judged against the same
// instant.
bool TExport::IsAdActiveNow(const TAdTrackPar& ad) const {
  if (!ad.FActive) return false;
  const int64_t now = DaysToMs(FNow);
  // The start bound is inclusive: an ad starting at hour 6 is active from 06:00:00.000.
  if (ad.FIsStart && now < ad.FStart * kMsPerDay + int64_t(ad.FStartH) * 3600000) return false;
  // The end hour counts up to its 59th minute and 59th second.
  if (ad.FIsEnd && now > ad.FEnd2 * kMsPerDay + int64_t(ad.FEndH) * 3600000 + 59 * 60000 + 59 * 1000) return false;
  return true;
}

void TExport::LoadAds() {
  TActiveAdsCache& c = AdCache();
  {
    std::lock_guard<std::mutex> g(c.Lock);
    const uint64_t generation = gAdChanges.load(std::memory_order_relaxed);
    // A cache built for this settings object at the current change count is reused; anything else
    // rebuilds it under the same lock.
    const bool fits = c.Valid && c.OwnerAddress == FIni.get() && !c.Owner.expired() && c.Generation == generation;
    if (!fits) {
      c.Ads.clear();
      TAdTracks& tracks = Ini().FAdTracks;
      for (int i = 0; i < tracks.Count(); ++i) {
        TAdTrackPar& ad = tracks.GetItem(i).Value();
        // FItemIndex is set only on a rebuild; it is the ad's position in FAdTracks and names
        // unnamed ads in warnings.
        ad.FItemIndex = i;
        // An ad without marks can't land in any block, so it is left out along with inactive ones.
        if (ad.FMarks.Count() > 0 && IsAdActiveNow(ad)) c.Ads.push_back(&ad);
      }
      c.Valid = true;
      c.Owner = FIni;
      c.OwnerAddress = FIni.get();
      c.Generation = generation;
    }
    // AL gets copies of the cached pointers, so a later cache rebuild doesn't change this run's
    // list.
    AL.insert(AL.end(), c.Ads.begin(), c.Ads.end());
  }
  // Preview runs from the tester stay silent here.
  if (!FPreview) FContext.WriteLog(u"Loaded %1 ads"_s.arg(AL.size()));
}

void TExport::CheckAdFiles() const {
  for (const TAdTrackPar* ad : AL) {
    // Names are counted from 1 in messages, so the first ad shows as "number 1".
    const QString name = ad->FDisplayName.isEmpty() ? u"number %1"_s.arg(ad->FItemIndex + 1)
                                                    : u"\"%1\""_s.arg(ad->FDisplayName);
    for (const QString& file : ad->FAltTracks.Items())
      if (!QFileInfo::exists(file)) FContext.Warn(u"Ad %1: the file %2 does not exist"_s.arg(name, file));
  }
}

void TExport::CreateBlocks() {
  QStringList hours, minutes;
  Ini().GetHoursAndMinutesList(hours, minutes);
  // Makes one block for each hour, minute and day 1..7: 24 hours and 60 minutes give 10,080
  // blocks.
  for (const QString& h : hours)
    for (const QString& m : minutes)
      for (int day = 1; day <= 7; ++day) BL.push_back(std::make_unique<TBlock>(day, h.toInt(), m.toInt()));
  FContext.WriteLog(u"Prepared %1 blocks"_s.arg(BL.size()));
}

// The tester's way to export a single slot without CreateBlocks.
void TExport::AddBlock(std::unique_ptr<TBlock> block) { BL.push_back(std::move(block)); }

void TExport::AssignTracks() {
  for (TAdTrackPar* ad : AL) {
    for (int k = 0; k < ad->FMarks.Count(); ++k) {
      const TMarkItem& mark = ad->FMarks[k];
      for (auto& block : BL) {
        // Blocks match marks on day, hour and minute exactly; an ad with two marks on the same
        // slot appears twice in that block.
        if (block->FDay != mark.FDay || block->FHour != mark.FHour || block->FMinute != mark.FMinute) continue;
        // Preview only counts the ads and skips ordering, which the count doesn't need.
        if (FPreview)
          ++block->FAdsCount;
        else
          block->FAds.push_back(ad);
      }
    }
  }
  if (FPreview) return;
  TAdRandom& random = FContext.Rng();
  const bool shuffle = Ini().FEvShuffle;
  for (auto& block : BL) {
    // Each ad gets a new tie-break key in every block, so equal-priority ads are ordered
    // differently from block to block.
    for (TAdTrackPar* ad : block->FAds) ad->FOrder = random.Range(0, 99);
    // Ascending priority comes first; the random key decides between equal priorities only when
    // shuffling is on.
    std::sort(block->FAds.begin(), block->FAds.end(), [shuffle](const TAdTrackPar* a, const TAdTrackPar* b) {
      if (a->FPriority != b->FPriority) return a->FPriority < b->FPriority;
      return shuffle && a->FOrder < b->FOrder;
    });
  }
  // Conflict resolution runs after sorting, and its swaps keep the priority order.
  if (Ini().FResolveTypeConflicts)
    for (auto& block : BL) ResolveTypeConflicts(*block);
  FContext.WriteLog(u"Blocks initialized"_s);
}

void TExport::ResolveTypeConflicts(TBlock& block) {
  TResolveTypeConflict(block, FContext.Rng()).Execute(Ini().FResolveTypeConflictAlgo);
}

// Durations are memoised per run, so a file used in many blocks is measured only once.
int64_t TExport::Duration(const QString& fileName) {
  const auto it = FDurations.constFind(fileName);
  if (it != FDurations.constEnd()) return *it;
  const int64_t ms = FContext.DurationMs(fileName);
  FDurations.insert(fileName, ms);
  return ms;
}

// Listed once per run, on first use, even if the list turns out empty.
const QStringList& TExport::SeparatorFiles() {
  if (!FSeparatorsListed) {
    FSeparatorsListed = true;
    // An empty setting must not list the current folder.
    if (!Ini().FSeparatorsFolder.trimmed().isEmpty())
      FContext.ListPlayableFiles(Ini().FSeparatorsFolder, FSeparatorFiles);
  }
  return FSeparatorFiles;
}

QString TExport::GetPlaylistFileName(const TBlock& block) const {
  TSpotwellIni& ini = Ini();
  QString pattern = ini.FFileNameTemplate;
  // The day token becomes the weekday number and each short token becomes an indexed argument, so
  // "%h%m" for 7:30 turns into "0730.m3u8" when the playlist is not ANSI.
  pattern.replace("%n"_L1, "%0:d"_L1);
  pattern.replace("%d"_L1, "%1:s"_L1);
  pattern.replace("%h"_L1, "%2:.2d"_L1);
  pattern.replace("%m"_L1, "%3:.2d"_L1);
  pattern += ".%4:s"_L1;
  // Day 1 is Sunday; Monday = 1 .. Sunday = 7 is also Qt's day numbering.
  const int weekday = (block.FDay + 5) % 7 + 1;
  std::vector<TFormatArg> args(5);
  args[0].Number = weekday;
  args[1].IsText = true;
  // The day name follows the default locale, so file names can change with the system language.
  args[1].Text = QLocale().dayName(weekday, QLocale::ShortFormat);
  args[2].Number = block.FHour;
  args[3].Number = block.FMinute;
  args[4].IsText = true;
  args[4].Text = AnsiPlaylist(ini) ? u"m3u"_s : u"m3u8"_s;
  QString name = FormatTemplate(pattern, args);
  name.replace(u'\\', u'/');  // both mean a subfolder
  const QString folder = QDir::cleanPath(ini.FWorkFolder);
  const QString path = QDir::cleanPath(WithSlash(ini.FWorkFolder) + name);
  // Names such as "../x" that clean up to a path outside the working folder, and names that end in
  // a folder, are refused before any folder is made.
  if (!path.startsWith(folder + u'/') || name.endsWith(u'/'))
    throw Exception(u"The playlist name %1 leaves the working folder"_s.arg(name));
  const QString parent = QFileInfo(path).path();
  // Creates any subfolders the template asked for, so the write in SavePlaylist finds its folder.
  ForceFolder(parent);
  return path;
}

int TExport::CreatePlaylists() {
  TSpotwellIni& ini = Ini();
  FContext.WriteLog(u"Creating playlists and events"_s);
  if (ini.FWorkFolder.trimmed().isEmpty()) throw Exception(u"The working folder is not set"_s);
  // The host is given full paths: a relative one would name a file in the
  // host's own current folder.
  ini.FWorkFolder = WithSlash(QDir::cleanPath(QFileInfo(ini.FWorkFolder).absoluteFilePath()));
  ForceFolder(ini.FWorkFolder);
  // Old playlists are removed first, so a slot that now produces no playlist leaves no stale file
  // behind.
  ClearWorkFolder(ini.FWorkFolder);
  const QString eventsPath = GetEventsFilePath(ini);
  // The events file is rebuilt from empty in memory and written once at the end by UpdateFile.
  QFile::remove(eventsPath);
  TMemIniFile events(eventsPath, teUtf8);
  int count = 0;
  for (size_t i = 0; i < BL.size(); ++i) {
    const TBlock& block = *BL[i];
    FContext.WriteLog(u"Block %1 %2 %3"_s.arg(block.FDay).arg(block.FHour).arg(block.FMinute));
    TPlaylistCreator creator(*this, block);
    if (!creator.CreatePlaylist()) continue;
    // The block's index in BL is passed on, so events are numbered by slot position and not by
    // playlist count.
    CreateEventFromBlock(ini, int(i), block.FDay, block.FHour, block.FMinute, creator.FileName(), events, FContext);
    ++count;
  }
  events.UpdateFile();
  FContext.WriteLog(u"Done creating playlists and events"_s);
  // The count covers only the playlists that were written.
  return count;
}

// ---------------------------------------------------------------------------
// TPlaylistCreator

bool TPlaylistCreator::CreatePlaylist() {
  const TAdContext& context = FExport.Context();
  TSpotwellIni& ini = FExport.Ini();
  context.WriteLog(u"Creating playlist"_s);
  FTracks = QStringList{u"#EXTM3U"_s};
  const bool empty = FBlock.FAds.empty();
  const bool remote = RemoteMode();

  // Intro, outro and sweepers go into an empty block only when empty playlists are generated and
  // the matching option is on.
  if (!empty || (ini.FEmptyIntro && ini.FGenerateEmpty)) {
    const int n = AddIntroOutro(ini.FBlockIntro, FExport.IntroTL, ini.FBlockIntroProcessTL || remote);
    context.WriteLog(u"Added %1 intro tracks"_s.arg(n));
  }

  int added = 0;
  const size_t count = FBlock.FAds.size();
  for (size_t j = 0; j < count; ++j) {
    TAdTrackPar& ad = *FBlock.FAds[j];
    // The queue lives in the ad, so no file repeats within a run before
    // all of the ad's files were used.
    if (ad.FQueue.Count() == 0) {
      QStringList files = ad.FAltTracks.Items();
      Shuffle(files, context.Rng());
      ad.FQueue = TStringList(files);
    }
    // An ad without alternative tracks still has an empty queue after refilling, and it is
    // skipped.
    if (ad.FQueue.Count() == 0) continue;
    const QString file = ad.FQueue[0];
    ad.FQueue.Delete(0);
    FTracks << file;
    FAdsLen += FExport.Duration(file);
    ++added;
    // Separators go only between ads, never after the last ad that can still give a file.
    if (AnotherAdFollows(j)) AddSeparator();
  }
  context.WriteLog(u"Added %1 ads"_s.arg(added));

  if (!empty || (ini.FEmptyOutro && ini.FGenerateEmpty)) {
    const int n = AddIntroOutro(ini.FBlockOutro, FExport.OutroTL, ini.FBlockOutroProcessTL || remote);
    context.WriteLog(u"Added %1 outro tracks"_s.arg(n));
  }

  if (!empty || (ini.FEmptySweeper && ini.FGenerateEmpty)) AddSweepers();

  // The block's event is created only when this returns true.
  const bool write = added > 0 || ini.FGenerateEmpty;
  if (write) SavePlaylist();
  context.WriteLog(u"Done creating playlist"_s);
  return write;
}

bool TPlaylistCreator::AnotherAdFollows(size_t j) const {
  for (size_t k = j + 1; k < FBlock.FAds.size(); ++k) {
    const TAdTrackPar& ad = *FBlock.FAds[k];
    // An empty queue with tracks will be refilled, so either case means a file will be drawn.
    if (ad.FQueue.Count() > 0 || ad.FAltTracks.Count() > 0) return true;
  }
  return false;
}

// Takes one of three paths: one item from a track-list queue shared across the run, a plain file
// or host reference added as is, or the whole content of a playlist file. Returns the number of
// lines added.
int TPlaylistCreator::AddIntroOutro(const QString& source, QStringList& queue, bool processTL) {
  if (source.trimmed().isEmpty()) return 0;
  if (processTL && IsTrackListItem(source)) {
    const TAdContext& context = FExport.Context();
    // The queue is refilled only when empty, so intros rotate through the list before any repeats;
    // flag bit 1 shuffles each refill.
    if (queue.isEmpty()) {
      context.TrackList(source, queue);
      if (GetTrackListFlags(source) & 1) Shuffle(queue, context.Rng());
    }
    if (queue.isEmpty()) return 0;
    FTracks << queue.takeFirst();
    return 1;
  }
  if (!IsPlaylistFile(source)) {
    FTracks << source;  // a file, or a reference the host resolves itself
    return 1;
  }
  TPlaylistEntryArr entries;
  // A playlist that fails to load adds nothing, and the block is built without it.
  if (LoadPlaylistFile(source, entries) != prOK) return 0;
  for (const TPlaylistEntry& e : entries) FTracks << e.Filename;
  return int(entries.size());
}

void TPlaylistCreator::AddSeparator() {
  TSpotwellIni& ini = FExport.Ini();
  if (!ini.FUseSeparators) return;
  TAdRandom& random = FExport.Context().Rng();
  // The settings' probability is compared with a draw from Range(1, 100); a higher draw skips the
  // separator.
  if (random.Range(1, 100) > ini.FSeparatorProbability) return;
  // Each block gets its own copy of the run's list and draws from it without repeats until it is
  // used up.
  if (FSeparators.isEmpty()) FSeparators = FExport.SeparatorFiles();
  if (FSeparators.isEmpty()) return;
  const QString file = FSeparators.takeAt(random.Next(int(FSeparators.size())));
  FTracks << file;
  // Separator time counts only when sweepers are on, since it only shrinks the amount the sweepers
  // fill.
  if (ini.FUseSweepers) FSeparatorLen += FExport.Duration(file);
}

int64_t TPlaylistCreator::GapKillerLength(const QString& fileName) const {
  const TAdContext& context = FExport.Context();
  const TAdTrackInfo info = context.ReadTrackInfo(fileName);
  TAdSilenceScanRequest request;
  request.FileName = fileName;
  // A negative cue point means none is set; the scan then covers the whole file.
  if (info.CueInMs >= 0) request.StartSec = double(info.CueInMs) / 1000.0;
  if (info.CueOutMs >= 0) request.EndSec = double(info.CueOutMs) / 1000.0;
  request.LevelDb = info.LevelDb;
  const TAdSilenceScanResult scan = context.ScanSilence(request);
  // The playable length without trailing silence, in whole ms: 12.3456 s with 0.5 s of silence
  // gives 11845.
  return int64_t(std::trunc((scan.LengthSec - scan.TrailingSilenceSec) * 1000.0));
}

void TPlaylistCreator::AddSweepers() {
  TSpotwellIni& ini = FExport.Ini();
  const TAdContext& context = FExport.Context();
  if (!ini.FUseSweepers) return;
  context.WriteLog(u"Adding sweepers"_s);
  if (!FExport.SweepersLoaded) {
    // Listed and measured once per run, whatever it finds.
    FExport.SweepersLoaded = true;
    if (!ini.FSweeperFolder.trimmed().isEmpty()) context.ListPlayableFiles(ini.FSweeperFolder, FExport.SweeperList);
    if (!FExport.SweeperList.isEmpty()) {
      FExport.SweeperLen.reserve(size_t(FExport.SweeperList.size()));
      for (const QString& file : std::as_const(FExport.SweeperList))
        FExport.SweeperLen.push_back(ini.FSweeperUseGapKiller ? GapKillerLength(file) : FExport.Duration(file));
      context.WriteLog(u"Loaded %1 sweepers"_s.arg(FExport.SweeperList.size()));
    }
  }
  if (FExport.SweeperList.isEmpty()) {
    context.WriteLog(u"Sweeper source is empty"_s);
    return;
  }
  // Names and lengths are indexed together, so any mismatch stops before an index could go past
  // the lengths.
  if (size_t(FExport.SweeperList.size()) != FExport.SweeperLen.size()) {
    context.WriteLog(u"Error sweeper len/count mismatch"_s);
    return;
  }
  // For example, a desired 180 s with 150,000 ms of ads and 5,000 ms of separators leaves 25,000
  // ms to sweep; a second or less adds nothing.
  const int64_t amount = int64_t(ini.FDesiredBlockLength) * 1000 - FAdsLen - FSeparatorLen;
  context.WriteLog(u"Sweep amount %1 ms"_s.arg(amount));
  if (amount <= 1000) return;
  // Selection 0 fills the gap with a combination, selection 1 adds one random sweeper whatever its
  // length, and other values add nothing.
  if (ini.FSweeperSelection == 0) {
    const int64_t total = FindSweeper(amount);
    context.WriteLog(u"Added %1 ms of sweepers"_s.arg(total));
  } else if (ini.FSweeperSelection == 1) {
    FTracks << FExport.SweeperList[context.Rng().Next(int(FExport.SweeperList.size()))];
    context.WriteLog(u"Added 1 sweeper (random)"_s);
  }
}

int64_t TPlaylistCreator::FindSweeper(int64_t amountMs) {
  TSpotwellIni& ini = FExport.Ini();
  QStringList& names = FExport.SweeperList;
  std::vector<int64_t>& lengths = FExport.SweeperLen;
  // Sorted once; later blocks find the pool in order already.
  if (!std::is_sorted(lengths.begin(), lengths.end())) {
    std::vector<size_t> order(lengths.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return lengths[a] < lengths[b]; });
    QStringList sortedNames;
    std::vector<int64_t> sortedLengths;
    sortedNames.reserve(names.size());
    sortedLengths.reserve(lengths.size());
    for (size_t k : order) {
      sortedNames << names[qsizetype(k)];
      sortedLengths.push_back(lengths[k]);
    }
    names = std::move(sortedNames);
    lengths = std::move(sortedLengths);
  }
  const int64_t margin = ini.FSweeperMargin;
  // The target is raised by a quarter margin for each allowed sweeper: 25,000 ms with 4 sweepers
  // and a 2,000 ms margin gives 27,000.
  const int64_t target = amountMs + (int64_t(ini.MaxSweepers()) * margin) / 4;
  const TSweeperSearch search(lengths, ini.MaxSweepers(), margin);
  // An empty choice, when nothing fits, adds no sweeper and returns 0.
  const std::vector<int> chosen = search.Choose(target, FExport.Context().Rng());
  int64_t total = 0;
  for (int k : chosen) {
    FTracks << names[k];
    total += lengths[size_t(k)];
  }
  return total;
}

void TPlaylistCreator::SavePlaylist() {
  TSpotwellIni& ini = FExport.Ini();
  // Packing runs before writing, so the playlist holds what the container step left in FTracks.
  if (ini.FPackIntoContainer) ContainerPackList(FTracks, ini.FContainerName);
  // The name is built only now, so its folder is created only for playlists that are really
  // written.
  FFileName = FExport.GetPlaylistFileName(FBlock);
  QString text;
  // Lines end in CR LF, the last one included.
  for (const QString& line : std::as_const(FTracks)) text += line + "\r\n"_L1;
  QByteArray bytes;
  if (AnsiPlaylist(ini)) {
    std::optional<QByteArray> ansi = UnicodeToCodePage(text);
    // Text the ANSI code page can't hold stops the run instead of being written with replaced
    // characters.
    if (!ansi) throw EWriteError(u"Cannot encode playlist %1 in the ANSI code page"_s.arg(FFileName));
    bytes = std::move(*ansi);
  } else {
    bytes = "\xEF\xBB\xBF" + text.toUtf8();
  }
  // A plain write: a week has up to 10,080 playlists, and syncing each one
  // to disk would cost seconds; a failed write still ends the run.
  QFile file(FFileName);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
    throw EFCreateError(u"Cannot create file %1: %2"_s.arg(FFileName, file.errorString()));
  if (file.write(bytes) != bytes.size() || !file.flush())
    throw EWriteError(u"Cannot write file %1: %2"_s.arg(FFileName, file.errorString()));
}

// ---------------------------------------------------------------------------
// Entry points

int RunExport(const TAdContext& context, bool hasOwner, bool noUpdateEvent, bool remoteModeFlag) {
  // Stored before anything else, so every creator in this run sees the same value.
  gRemoteMode.store(remoteModeFlag, std::memory_order_relaxed);
  // Without a window the audio library's no-sound device would be opened so
  // that durations can be measured; our duration functions need no device.
  (void)hasOwner;
  int result = -1;
  try {
    TExport run(context, false);
    context.WriteLog(u"================== Export start =================="_s);
    // Clears any earlier cache, so LoadAds builds the list against this run's time and settings.
    FreeAdCache();
    run.LoadAds();
    run.CheckAdFiles();
    run.CreateBlocks();
    run.AssignTracks();
    const int count = run.CreatePlaylists();
    // The update event is written only after all playlists succeeded; an earlier exception skips
    // it.
    if (context.Ini().FCreateUpdateEvent && !noUpdateEvent) WriteUpdateEvent(context.Ini());
    context.WriteLog(u"Done"_s);
    result = count;
  } catch (const Exception& e) {
    // Errors are reported, not rethrown; the caller sees -1 instead of a playlist count.
    context.ReportError(u"Export error: "_s + e.Message(), u"Spotwell"_s, MB_ICONERROR);
  } catch (const std::exception& e) {
    context.ReportError(u"Export error: "_s + QString::fromUtf8(e.what()), u"Spotwell"_s, MB_ICONERROR);
  }
  // The cache points into this run's settings object, which its caller may
  // free as soon as we return.
  FreeAdCache();
  return result;
}

namespace {

class TBlockTester final : public IBlockTester {
public:
  TBlockTester(const TAdContext& context, int hour, int minute, int day)
      : FContext(context), FHour(hour), FMinute(minute), FDay(day) {}

  // A full, non-preview run on one slot, so the list comes back in the order an export would use,
  // with random tie-breaks and conflict resolution applied; the pointers refer to the settings' ad
  // objects.
  void GetAds(std::vector<TAdTrackPar*>& list) override {
    TExport run(FContext, false);
    run.AddBlock(std::make_unique<TBlock>(FDay, FHour, FMinute));
    run.LoadAds();
    run.AssignTracks();
    list = run.BL.front()->FAds;
  }

  // The preview run only counts matching marks, so it skips ordering and doesn't touch the ads.
  int GetTrackCount() override {
    TExport run(FContext, true);
    run.AddBlock(std::make_unique<TBlock>(FDay, FHour, FMinute));
    run.LoadAds();
    run.AssignTracks();
    return run.BL.front()->FAdsCount;
  }

private:
  const TAdContext FContext;  // a copy: the tester outlives its caller's context
  const int FHour, FMinute, FDay;
};

}  // namespace

// Each tester call builds a new TExport from the copied context, so the results follow the
// settings as they are at call time.
std::shared_ptr<IBlockTester> CreateBlockTester(const TAdContext& context, int hour, int minute, int day) {
  return std::make_shared<TBlockTester>(context, hour, minute, day);
}
