#include "audio/audio_trackscan.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>

#include "foundation/hx_math.h"
#include "platform/sound/sound_stream.h"

namespace {

constexpr uint32_t kBlockBytes = TTrackScanner::kBlockFloats * sizeof(float);
constexpr double kStartMarginSec = 0.025;
constexpr double kMixSearchSec = 60;
constexpr int64_t kMixStartMaxMs = 60000;

}  // namespace

TTrackScanner::TTrackScanner(double silenceThresholdStart, double silenceThresholdEnd, double replayGainDb,
                             double mixThreshold, bool prescan, double playbackLevelDb, double mixStartThreshold)
    : FMixThreshold(mixThreshold),
      FMixStartThreshold(mixStartThreshold),
      FSilenceThresholdStart(silenceThresholdStart),
      FSilenceThresholdEnd(silenceThresholdEnd),
      FAmp(DbToFactor(std::clamp(replayGainDb + playbackLevelDb, -50.0, 50.0))),
      FPrescan(prescan) {}

TTrackScanner::~TTrackScanner() = default;

void TTrackScanner::SetLevel(double dB) { FAmp *= DbToFactor(dB); }

void TTrackScanner::SetChannel(THSound channel) {
  FChan = channel;
  FSkipDeinit = channel != 0;
}

int32_t TTrackScanner::ReadBlock(uint32_t bytes) {
  // Every search ends on a read error.
  if (FStop && FStop()) return -1;
  return SoundChannelGetData(FChan, FBuffer.data(), std::min(bytes, kBlockBytes));
}

TTrackScanData TTrackScanner::Scan(const QString& fileName, TTrackScanType scanType) {
  FFN = fileName;
  FScanData = TTrackScanData();
  FScanData.PrescannedLength = -1;
  FScanData.DetectedMixPoint = -1;
  FScanData.start_sec = FStartSec;
  if (FStartSec >= 0) FScanData.start_bytes = -1;
  FScanData.end_sec = FEndSec;
  if (FEndSec >= 0) FScanData.end_bytes = -1;

  const QFileInfo info(FFN);
  bool opened = false;
  if (!info.exists()) {
    FScanData.OpenError = seFileOpen;
  } else {
    bool prescan = FPrescan || info.size() <= kPrescanMaxFileBytes;
    if (!FSkipDeinit) {
      // The end is searched back from the length: one the file only
      // estimates is counted.
      bool counted = false;
      FChan = SoundStreamCreateFileExact(
          FFN, kSoundUnicode | kSoundStreamDecode | kSoundSampleFloat | (prescan ? kSoundStreamPrescan : 0), &counted);
      prescan = prescan || counted;
    }
    TSoundChannelInfo chanInfo;
    if (FChan == 0) {
      FScanData.OpenError = SoundErrorGetCode();
    } else if ((FLen = SoundChannelGetLength(FChan)) < 0 || !SoundChannelGetInfo(FChan, chanInfo) ||
               chanInfo.Chans == 0) {
      // Without a length there is no end to search back from.
      FScanData.OpenError = seNotAvail;
      if (!FSkipDeinit) {
        SoundStreamFree(FChan);
        FChan = 0;
      }
    } else {
      opened = true;
      FFrameBytes = int64_t(chanInfo.Chans) * int64_t(sizeof(float));
      FScanData.length_bytes = FLen;
      FScanData.length_sec = SoundChannelBytes2Seconds(FChan, FLen);
      if (prescan) FScanData.PrescannedLength = FLen;
    }
  }

  if (opened) {
    FBuffer.assign(kBlockFloats, 0.0f);
    FStartPoint = 0;
    if (scanType.Contains(stSilence)) ScanSilence();
    if (FScanData.end_bytes == -1 && FScanData.end_sec >= 0)
      FScanData.end_sec = FScanData.length_sec - FScanData.end_sec;  // a given end becomes a distance
    if (scanType.Contains(stMix)) ScanMixPoint();
    if (scanType.Contains(stMixStart)) ScanMixStart();
    if (!FSkipDeinit) {
      SoundStreamFree(FChan);
      FChan = 0;
    }
    FBuffer = std::vector<float>();
  } else if (FScanData.end_bytes == -1) {
    // The end is unknown, so a given end position cannot become a distance
    // from it; "from the start" read as "from the end" would cut the track.
    FScanData.end_sec = 0;
  }

  if (FScanData.start_sec < 0) FScanData.start_sec = 0;
  if (FScanData.end_sec < 0) FScanData.end_sec = 0;
  return FScanData;
}

void TTrackScanner::ScanSilence() {
  if (FScanData.start_sec < 0) {
    const double threshold = FSilenceThresholdStart;
    const double quarter = threshold / 4;
    int64_t p = 0;
    bool found = false;
    SoundChannelSetPosition(FChan, 0);  // a caller's channel may stand anywhere
    while (!found && SoundChannelIsActive(FChan) == saPlaying) {
      const int32_t n = ReadBlock(kBlockBytes);
      if (n <= 0) break;  // a read error ends the stream: an empty last block
      const int32_t count = n / int32_t(sizeof(float));
      for (int32_t i = 0; i < count; ++i) {
        if (std::fabs(FBuffer[i] * FAmp) <= threshold) continue;
        // Back to where the sound rises out of the noise, within this block.
        int32_t j = i;
        while (j > 0 && std::fabs(FBuffer[j] * FAmp) > quarter) --j;
        p += int64_t(j) * int64_t(sizeof(float));
        found = true;
        break;
      }
      if (!found) p += n;
    }
    int64_t margin = SoundChannelSeconds2Bytes(FChan, kStartMarginSec);
    if (p < margin) margin = p / 2;
    FScanData.start_bytes = p - margin;
    FScanData.start_sec = SoundChannelBytes2Seconds(FChan, FScanData.start_bytes);
    FStartPoint = p;
  }
  if (FScanData.end_sec < 0) {
    const int64_t e = FindLastLoud(FLen, FStartPoint, FSilenceThresholdEnd);
    if (e > FLen) FLen = e;
    FScanData.end_bytes = FLen - e;
    FScanData.end_sec = SoundChannelBytes2Seconds(FChan, FScanData.end_bytes);
  }
}

int64_t TTrackScanner::FindLastLoud(int64_t endBytes, int64_t lowBytes, double threshold) {
  const int64_t blockBytes = int64_t(kBlockBytes) / FFrameBytes * FFrameBytes;  // whole frames
  const int64_t low = lowBytes - lowBytes % FFrameBytes;
  int64_t blockEnd = endBytes - endBytes % FFrameBytes;
  // The last block is cut at the low end, so the stretch between the low
  // end and the last whole block is searched too.
  while (blockEnd > low) {
    const int64_t blockStart = std::max(low, blockEnd - blockBytes);
    if (!SoundChannelSetPosition(FChan, blockStart)) return FLen;
    const int32_t n = ReadBlock(uint32_t(blockEnd - blockStart));
    if (n < 0) return FLen;
    if (n == 0) return blockEnd;
    for (int32_t i = n / int32_t(sizeof(float)) - 1; i >= 0; --i)
      if (std::fabs(FBuffer[i] * FAmp) > threshold) return blockStart + int64_t(i + 1) * int64_t(sizeof(float));
    blockEnd = blockStart;
  }
  return lowBytes;
}

void TTrackScanner::ScanMixPoint() {
  FScanData.DetectedMixPoint = -1;
  int64_t searchEnd = FLen;
  if (FScanData.end_sec > 0) searchEnd -= SoundChannelSeconds2Bytes(FChan, FScanData.end_sec);
  searchEnd = std::max<int64_t>(0, searchEnd);
  const int64_t limit = std::max<int64_t>(0, searchEnd - SoundChannelSeconds2Bytes(FChan, kMixSearchSec));
  const int64_t point = FindLastLoud(searchEnd, limit, FMixThreshold);
  FScanData.DetectedMixPoint = DelphiTrunc(SoundChannelBytes2Seconds(FChan, FLen - point) * 1000);
}

void TTrackScanner::ScanMixStart() {
  // From the start: an earlier scan of this call left the stream near the end.
  SoundChannelSetPosition(FChan, 0);
  // Past 60 s the answer is 60000 ms whatever follows: no need to decode on.
  const int64_t enough = SoundChannelSeconds2Bytes(FChan, double(kMixStartMaxMs) / 1000);
  int64_t counted = 0;
  bool found = false;
  while (!found && counted < enough && SoundChannelIsActive(FChan) == saPlaying) {
    const int32_t n = ReadBlock(kBlockBytes);
    if (n <= 0) break;
    const int32_t count = n / int32_t(sizeof(float));
    for (int32_t i = 0; i < count; ++i)
      if (std::fabs(FBuffer[i] * FAmp) > FMixStartThreshold) {
        counted += int64_t(i) * int64_t(sizeof(float));
        found = true;
        break;
      }
    if (!found) counted += n;
  }
  FScanData.DetectedMixStartPoint =
      std::clamp<int64_t>(DelphiTrunc(SoundChannelBytes2Seconds(FChan, counted) * 1000), 0, kMixStartMaxMs);
}
