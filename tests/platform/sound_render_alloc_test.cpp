// The rendering thread allocates nothing while a station works on playing
// sources. A program of its own: it counts allocations by taking over
// malloc, which a sanitizer's allocator does not allow.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "platform/sound/sound_backend.h"
#include "platform/sound/sound_channel.h"
#include "platform/sound/sound_mixer.h"
#include "platform/sound/sound_output.h"
#include "platform/sound/sound_stream.h"
#include "platform/sound/sound_tempo.h"
#include "support/temp_dir.h"
#include "support/wav_writer.h"

extern "C" {
// Declared so the replacements below can reach the C library's own allocator without calling
// themselves.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace sound_render_alloc_test {

// Counts allocation calls made on any thread whose tRendering is set. Relaxed order is enough
// because the test reads the total only after its waits.
std::atomic<uint64_t> GAllocs{0};
// Once a thread's flag is set it is never cleared. Every later allocation on that thread counts,
// including ones made outside the DSP call.
thread_local bool tRendering = false;  // set on the update thread by a DSP of the mix

// The single hook that each replacement calls before it forwards the request.
inline void Count() {
  if (tRendering) GAllocs.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace sound_render_alloc_test

extern "C" {
// Defining these in the program routes its C allocations through Count, so the test needs no hooks
// inside the sound code.
void* malloc(size_t n) {
  sound_render_alloc_test::Count();
  return __libc_malloc(n);
}
void* calloc(size_t a, size_t b) {
  sound_render_alloc_test::Count();
  return __libc_calloc(a, b);
}
void* realloc(void* p, size_t n) {
  sound_render_alloc_test::Count();
  return __libc_realloc(p, n);
}
// Freeing is not counted. Only taking new memory on the rendering thread fails the test.
void free(void* p) { __libc_free(p); }
// Reports failure by its return value rather than errno, and leaves *out untouched on failure.
int posix_memalign(void** out, size_t align, size_t n) {
  sound_render_alloc_test::Count();
  void* p = __libc_memalign(align, n);
  if (!p) return 12;  // ENOMEM
  *out = p;
  return 0;
}
// aligned_alloc and memalign both end in the same aligned allocation.
void* aligned_alloc(size_t align, size_t n) {
  sound_render_alloc_test::Count();
  return __libc_memalign(align, n);
}
void* memalign(size_t align, size_t n) {
  sound_render_alloc_test::Count();
  return __libc_memalign(align, n);
}
}

namespace sound_render_alloc_test {
namespace {

// Decode-only float streams are pulled by whatever reads them, here the mixer, and not by a
// device.
constexpr uint32_t kDecodeFloat = kSoundStreamDecode | kSoundSampleFloat;

// Installed on the mixer, so it runs on whichever thread renders the mix and flags that thread.
// NoDsp does nothing and serves only as a DSP to attach.
void MarkRendering(THSound, THSound, float*, uint32_t, void*) { tRendering = true; }
void NoDsp(THSound, THSound, float*, uint32_t, void*) {}

void Wait(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Start runs once per case; Step then runs for i = 0 to 4 on the handles Start returned.
struct TCase {
  const char* Name;
  /// Makes and starts the sources in mixer; gives the handles step works on.
  std::function<std::vector<THSound>(THSound mixer, const QString& file)> Start;
  std::function<void(const std::vector<THSound>&, int i)> Step;
};

// Looping keeps the sources playing through every seek and rate change.
THSound Looping(const QString& file) { return SoundStreamCreateFile(file, 0, 0, kDecodeFloat | kSoundSampleLoop); }

// Two sources let the steps alternate between them with i % 2.
std::vector<THSound> TwoInMixer(THSound mixer, const QString& file) {
  std::vector<THSound> v;
  for (int i = 0; i < 2; ++i) {
    v.push_back(Looping(file));
    EXPECT_TRUE(SoundMixerStreamAddChannel(mixer, v.back(), kSoundStreamAutoFree));
  }
  return v;
}

// The pitch and source-rate cases work only on the returned tempo handle, never on the file stream
// inside it.
std::vector<THSound> Stretched(THSound mixer, const QString& file) {
  const THSound t = SoundTempoCreate(Looping(file), kDecodeFloat | kSoundFxFreeSource);
  EXPECT_TRUE(SoundChannelSetAttribute(t, attTempo, 4.0f));
  EXPECT_TRUE(SoundMixerStreamAddChannel(mixer, t, kSoundStreamAutoFree));
  return {t};
}

// A 44.1 kHz file in a 48 kHz mix played by a real-time null device with a
// 40 ms buffer; each case works on it five times while it plays.
TEST(SoundRenderAllocTest, WorkOnPlayingSourcesAllocatesNothingOnTheRenderingThread) {
  TTestDir dir;
  TTestAudio tone;
  tone.Tone(20.0, 440, 0.3);
  const QString file = dir.File("tone44.wav");
  WriteWavFile(file, tone, weFloat32);
  // Step i seeks to 3 + 2i seconds, so 3, 5, 7, 9 and 11 s, all inside the 20 s tone.
  auto seek = [](THSound s, int i) {
    EXPECT_TRUE(SoundChannelSetPosition(s, SoundChannelSeconds2Bytes(s, 3.0 + 2 * i)));
  };
  const TCase cases[] = {
      {"rate changes", TwoInMixer,
       [](const std::vector<THSound>& v, int i) {
         // Step i sets 44100 × (0.9 + 0.04i): 39690 Hz at i = 0 and 46746 Hz at i = 4, on
         // alternating sources.
         EXPECT_TRUE(SoundChannelSetAttribute(v[i % 2], attFreq, 44100.0f * (0.9f + 0.04f * static_cast<float>(i))));
       }},
      {"rate slides", TwoInMixer,
       [](const std::vector<THSound>& v, int i) {
         // Source 1 (odd i) always slides toward 48510 and source 0 toward 39690.
         EXPECT_TRUE(SoundChannelSlideAttribute(v[i % 2], attFreq, 44100.0f * (i % 2 ? 1.1f : 0.9f), 60));
       }},
      // The decoder gives them at the mix's rate until a chain wants their own.
      {"the first DSP on resampled files",
       [](THSound mixer, const QString& f) {
         std::vector<THSound> v;
         // Five sources, so each step i attaches the first DSP of a different source, v[i].
         for (int i = 0; i < 5; ++i) {
           v.push_back(Looping(f));
           EXPECT_TRUE(SoundMixerStreamAddChannel(mixer, v.back(), kSoundStreamAutoFree));
         }
         return v;
       },
       [](const std::vector<THSound>& v, int i) { EXPECT_NE(SoundChannelSetDSP(v[i], &NoDsp, nullptr, 5), 0u); }},
      {"split resets beside another split",
       [](THSound, const QString& f) {
         std::vector<THSound> v;
         for (int i = 0; i < 2; ++i) {
           // These splits play on their own, outside the mixer, which this Start ignores.
           const THSound split = SoundSplitStreamCreate(Looping(f), kSoundSampleFloat);
           EXPECT_TRUE(SoundChannelPlay(split, false));
           v.push_back(split);
         }
         return v;
       },
       [](const std::vector<THSound>& v, int) { EXPECT_TRUE(SoundSplitStreamResetEx(v[0], 4000 * 8)); }},
      {"a time-stretched source and its seeks",
       [](THSound mixer, const QString& f) {
         const THSound t = SoundTempoCreate(Looping(f), kDecodeFloat | kSoundFxFreeSource);
         EXPECT_TRUE(SoundChannelSetAttribute(t, attTempo, 8.0f));
         EXPECT_TRUE(SoundMixerStreamAddChannel(mixer, t, kSoundStreamAutoFree));
         return std::vector<THSound>{t};
       },
       [&](const std::vector<THSound>& v, int i) { seek(v[0], i); }},
      {"seeks", TwoInMixer, [&](const std::vector<THSound>& v, int i) { seek(v[i % 2], i); }},
      // Each step goes to the other end of the range or back to the middle,
      // on a source stretched as a station's programs stretch them.
      {"pitch slides", Stretched,
       [](const std::vector<THSound>& v, int i) {
         const float to[] = {60, -60, 7, -60, 0};
         EXPECT_TRUE(SoundChannelSlideAttribute(v[0], attTempoPitch, to[i], 80));
       }},
      {"source-rate slides", Stretched,
       [](const std::vector<THSound>& v, int i) {
         // 384000 and 100 are the extremes, and the last step returns to the file's own 44100.
         const float to[] = {384000, 100, 30000, 100, 44100};
         EXPECT_TRUE(SoundChannelSlideAttribute(v[0], attTempoFreq, to[i], 80));
       }},
      {"pitch and source-rate sets to the ends", Stretched,
       [](const std::vector<THSound>& v, int i) {
         // Pitch is set, then the rate, then pitch again to the next step's value, so each step
         // crosses the pitch range twice; at i = 4 the index wraps to -60.
         const float pitch[] = {-60, 60, 60, -60, 0};
         const float freq[] = {100, 384000, 100, 384000, 44100};
         EXPECT_TRUE(SoundChannelSetAttribute(v[0], attTempoPitch, pitch[i]));
         EXPECT_TRUE(SoundChannelSetAttribute(v[0], attTempoFreq, freq[i]));
         EXPECT_TRUE(SoundChannelSetAttribute(v[0], attTempoPitch, pitch[(i + 1) % 5]));
       }},
  };
  TVirtualSoundBackend::TOptions o;
  o.Name = QStringLiteral("Real-time null");
  const int device = SoundAddDevice(std::make_shared<TVirtualSoundBackend>(o));
  ASSERT_TRUE(SoundSetConfig(kSoundConfigBuffer, 40));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case gets its own init, mixer and split, so one case's sources never run during
    // another.
    ASSERT_TRUE(SoundInit(device, 48000));
    ASSERT_TRUE(SoundSetDevice(device));
    const THSound mixer = SoundMixerStreamCreate(48000, 2, kDecodeFloat | kSoundMixerNonstop);
    // Installed before anything plays, so the rendering thread is flagged before the sources
    // arrive.
    ASSERT_NE(SoundChannelSetDSP(mixer, &MarkRendering, nullptr, 0), 0u);
    // The mixer is decode-only; this played split is what drives it from the device.
    const THSound split = SoundSplitStreamCreate(mixer, kSoundSampleFloat);
    ASSERT_TRUE(SoundChannelPlay(split, false));
    // Taken before Start, so allocations the rendering thread makes on picking up new sources
    // count too.
    const uint64_t before = GAllocs.load();
    const std::vector<THSound> sources = c.Start(mixer, file);
    // 300 ms lets the new sources reach the rendering thread. Each step then gets 100 ms, about
    // two and a half 40 ms buffers, and the last 200 ms lets the final step take effect.
    Wait(300);
    for (int i = 0; i < 5; ++i) {
      c.Step(sources, i);
      Wait(100);
    }
    Wait(200);
    EXPECT_EQ(GAllocs.load() - before, 0u);
    // The split that drives the mix is freed first, then the mixer, then the sources.
    SoundChannelFree(split);
    SoundChannelFree(mixer);
    for (const THSound s : sources) SoundChannelFree(s);
    ASSERT_TRUE(SoundFree());
  }
  // Sets the buffer back to 500 after the cases.
  ASSERT_TRUE(SoundSetConfig(kSoundConfigBuffer, 500));
}

}  // namespace
}  // namespace sound_render_alloc_test
