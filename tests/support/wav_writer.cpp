/*
 * Builds audio and media fixtures for tests. TTestAudio appends interleaved frames (tones,
 * silence, clicks), and WriteWavFile encodes them as 8-bit, 16-bit PCM or 32-bit float WAV behind
 * a 44-byte header. RunFfmpeg runs the external tool. SharedFixtureDir guards a per-build folder
 * with a lock file and a version stamp, so that make runs once across test processes.
 * EstimatedLengthMp3 uses it to keep a VBR MP3 that has no Xing frame.
 */
#include "support/wav_writer.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

TTestAudio& TTestAudio::Tone(double seconds, double freqHz, double amplitude) {
  const int64_t n = std::llround(seconds * Rate);
  const int64_t start = Frames();
  for (int64_t i = 0; i < n; ++i) {
    const float v = static_cast<float>(
        amplitude * std::sin(2 * std::numbers::pi * freqHz * static_cast<double>(start + i) / Rate));
    for (int c = 0; c < Channels; ++c) Samples.push_back(v);
  }
  return *this;
}

TTestAudio& TTestAudio::Silence(double seconds) {
  Samples.resize(Samples.size() + static_cast<size_t>(std::llround(seconds * Rate)) * Channels, 0.0f);
  return *this;
}

TTestAudio& TTestAudio::Clicks(double seconds, double bpm, double amplitude) {
  const size_t start = Samples.size();
  Silence(seconds);
  const double period = 60.0 / bpm * Rate;       // frames between clicks
  // One millisecond of frames, 44 at 44100 Hz, and at least 1 for rates below 1000 Hz.
  const int64_t clickFrames = std::max(1, Rate / 1000);
  for (double at = 0; at < seconds * Rate; at += period) {
    for (int64_t i = 0; i < clickFrames; ++i) {
      const size_t frame = static_cast<size_t>(std::llround(at)) + static_cast<size_t>(i);
      for (int c = 0; c < Channels; ++c) {
        const size_t idx = start + frame * Channels + static_cast<size_t>(c);
        // The sign alternates on every frame. The bound check drops click frames that would run
        // past the silence appended above.
        if (idx < Samples.size()) Samples[idx] = static_cast<float>(i % 2 ? -amplitude : amplitude);
      }
    }
  }
  return *this;
}

namespace {

void PutLE(QByteArray& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void PutLE(char*& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) *out++ = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

void WriteWavFile(const QString& path, const TTestAudio& audio, TWavEncoding encoding) {
  // The enum value is the bit depth, so 16 gives 2 bytes per sample.
  const int bytesPerSample = encoding / 8;
  // Sized once and written through a pointer: appended byte by byte, the
  // array grew in steps, and the sanitizers' allocator copies a block at
  // every growth, which was most of the time a long fixture took there.
  QByteArray data(static_cast<qsizetype>(audio.Samples.size()) * bytesPerSample, Qt::Uninitialized);
  char* out = data.data();
  for (float s : audio.Samples) {
    const double v = std::clamp<double>(s, -1.0, 1.0);
    switch (encoding) {
      // 8-bit WAV is unsigned and centred on 128: -1 maps to 1, 0 to 128, and 1 to 255.
      case weUInt8: PutLE(out, static_cast<uint32_t>(std::lround(v * 127.0 + 128.0)), 1); break;
      // The cast to int16 and then to uint16 keeps the two's complement bits, so -1.0 becomes
      // -32767, written as 0x8001.
      case wePcm16: PutLE(out, static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767.0))), 2); break;
      case weFloat32: {
        const float f = static_cast<float>(v);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        PutLE(out, bits, 4);
        break;
      }
    }
  }
  QByteArray wav("RIFF");
  // The RIFF size counts everything after its own field: the 36 header bytes that remain plus the
  // data.
  PutLE(wav, static_cast<uint32_t>(36 + data.size()), 4);
  wav.append("WAVEfmt ");
  PutLE(wav, 16, 4);
  PutLE(wav, encoding == weFloat32 ? 3 : 1, 2);  // IEEE float or PCM
  PutLE(wav, static_cast<uint32_t>(audio.Channels), 2);
  PutLE(wav, static_cast<uint32_t>(audio.Rate), 4);
  // The byte rate, e.g. 44100 × 2 channels × 2 bytes = 176400, followed by the block align of one
  // frame.
  PutLE(wav, static_cast<uint32_t>(audio.Rate * audio.Channels * bytesPerSample), 4);
  PutLE(wav, static_cast<uint32_t>(audio.Channels * bytesPerSample), 2);
  PutLE(wav, static_cast<uint32_t>(encoding), 2);
  wav.append("data");
  PutLE(wav, static_cast<uint32_t>(data.size()), 4);
  wav.append(data);
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(wav) != wav.size())
    throw std::runtime_error("cannot write WAV file " + path.toStdString());
}

void RunFfmpeg(const QStringList& args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QStringLiteral("ffmpeg"), QStringList{"-nostdin", "-y", "-v", "error"} + args);
  // A run longer than 120 s counts as failure, and the merged output goes into the exception.
  if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
    throw std::runtime_error("ffmpeg failed: " + args.join(' ').toStdString() + "\n" +
                             p.readAll().toStdString());
}

QString SharedFixtureDir(const QString& name, const QString& version,
                         const std::function<void(const QString& dir)>& make) {
  const QString dir = QStringLiteral(SUITE_FIXTURE_ROOT "/") + name;
  QDir().mkpath(dir);
  QLockFile lock(dir + QStringLiteral(".lock"));
  // A stale time of 0 keeps the lock from being taken over merely because make has run a long time
  // in another process.
  lock.setStaleLockTime(0);
  if (!lock.lock()) throw std::runtime_error("cannot lock the fixture folder " + dir.toStdString());
  const QString stamp = dir + QStringLiteral("/.complete");
  QFile f(stamp);
  // A stamp that matches the version means the folder is complete. The lock is released when
  // QLockFile goes out of scope.
  if (f.open(QIODevice::ReadOnly) && f.readAll() == version.toUtf8()) return dir;
  f.close();
  // Removing the stamp before make means a make that throws halfway leaves the folder marked
  // incomplete, and the next caller rebuilds it.
  QFile::remove(stamp);
  make(dir);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(version.toUtf8()) < 0)
    throw std::runtime_error("cannot write " + stamp.toStdString());
  return dir;
}

QString EstimatedLengthMp3() {
  const QString dir = SharedFixtureDir(QStringLiteral("estimated_length"), QStringLiteral("1"), [](const QString& d) {
    TTestAudio a;
    // Louder and higher first: those frames take more bits, so the length
    // the bit rate gives falls seconds short of the file's.
    a.Tone(10.0, 880.0, 0.6).Tone(50.0, 220.0, 0.3);
    // This uses the default 16-bit PCM encoding.
    WriteWavFile(d + QStringLiteral("/src.wav"), a);
    ConvertWithFfmpeg(d + QStringLiteral("/src.wav"), d + QStringLiteral("/vbr_noxing.mp3"),
                      {"-c:a", "libmp3lame", "-q:a", "4", "-write_xing", "0"});
    // Only the MP3 is kept in the shared folder.
    QFile::remove(d + QStringLiteral("/src.wav"));
  });
  return dir + QStringLiteral("/vbr_noxing.mp3");
}
