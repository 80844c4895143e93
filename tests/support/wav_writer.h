#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

/// Test audio: interleaved float frames at a rate, written as WAV.
struct TTestAudio {
  int Rate = 44100;           // Hz
  int Channels = 2;
  std::vector<float> Samples; // interleaved, -1..1

  int64_t Frames() const { return static_cast<int64_t>(Samples.size()) / Channels; }
  /// Appends seconds of a sine tone (every channel the same).
  TTestAudio& Tone(double seconds, double freqHz, double amplitude = 0.5);
  TTestAudio& Silence(double seconds);
  /// Clicks of one millisecond at full amplitude, bpm per minute, on silence.
  TTestAudio& Clicks(double seconds, double bpm, double amplitude = 0.9);
};

/// WAV sample encodings the writer makes.
enum TWavEncoding : int { weUInt8 = 8, wePcm16 = 16, weFloat32 = 32 };

/// Writes audio as a WAV file; throws std::runtime_error when it cannot.
void WriteWavFile(const QString& path, const TTestAudio& audio, TWavEncoding encoding = wePcm16);

/// Runs the ffmpeg tool with the arguments (never through a shell); throws
/// std::runtime_error with its output when it fails. "-y", "-v error" and
/// "-nostdin" are added. A child process: the calls below make fixtures in
/// the test's own process, as ThreadSanitizer needs.
void RunFfmpeg(const QStringList& args);
/// Converts a file in this process with FFmpeg's libraries, taking the
/// ffmpeg tool's options for it: -c:a, -b:a, -q:a, -ac, -ar, -sample_fmt,
/// -metadata, -write_xing and -movflags, for example {"-c:a", "libmp3lame", "-b:a",
/// "128k"}. The container follows target's name. Throws std::runtime_error
/// when it cannot, and for any other option.
void ConvertWithFfmpeg(const QString& source, const QString& target, const QStringList& codecArgs);
/// Encodes audio into target as ConvertWithFfmpeg does.
void EncodeTestAudio(const QString& target, const TTestAudio& audio, const QStringList& codecArgs);
/// A file of frames pictures of 32x32 at 5 per second and no audio, in the
/// container and its default video codec that target's name asks for.
void WriteVideoOnlyFile(const QString& target, int frames = 5);

/// A folder of fixtures made once per build tree and shared by the test
/// processes (CTest runs each test in a process of its own). make fills the
/// folder; it runs under a lock, only when the folder lacks a complete set
/// of this version. Tests only read from the folder.
QString SharedFixtureDir(const QString& name, const QString& version, const std::function<void(const QString& dir)>& make);

/// A 60 s VBR MP3 (a loud tone, then a quiet one) without a Xing or Info
/// frame: it only estimates its length from the bit rate, seconds short,
/// and decodes to kEstimatedLengthMp3Bytes of stereo float at 44.1 kHz.
/// Made once per build tree.
QString EstimatedLengthMp3();
constexpr int64_t kEstimatedLengthMp3Bytes = 21178368;
