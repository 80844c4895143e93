/*
 * Tests the network stream layer at three levels: rule functions (item texts, ICY and Ogg titles,
 * station names, artwork addresses, title delay), the ICY parser and podcast feed parser on
 * hand-built bytes, and whole streams served by an in-process loopback server into a mixer. The
 * loopback tests share the NetStreamTest fixture: Start builds a TNetworkStream that notifies a
 * TNoticeWindow as stream 7 and creates a mixer from it, and Connected or Failed pump the event
 * loop until a notice arrives. TearDown frees the stream and then the mixer, and waits for
 * background transfers. Time advances only by pumping events and reading the mixer, which drains
 * decoded audio as a device would.
 */
#include "audio/audio_netstream.h"

#include <QCoreApplication>
#include <QFile>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "audio/audio_nettransfer.h"
#include "audio/kv_http.h"
#include "foundation/hx_mainthread.h"
#include "loopback_server.h"
#include "platform/sound/sound_mixer.h"
#include "platform/sound/sound_stream.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"
#include "support/wav_writer.h"

namespace audio_netstream_test {

namespace {

using namespace std::chrono_literals;
// Flags for channels the test pulls from itself: ReadMixer takes float samples from them with
// SoundChannelGetData.
constexpr uint32_t kDecodeFloat = kSoundStreamDecode | kSoundSampleFloat;

// ---------------------------------------------------------------- rules

TEST(NetStreamRules, ItemTextsGiveTheAddressAndTellFeeds) {
  // One item text with the connect address and feed flag it must give.
  struct TCase {
    const char* Text;
    const char* Url;
    bool Podcast;
  } cases[] = {
      {"http://radio.example/live", "http://radio.example/live", false},
      {"http://radio.example/live 30", "http://radio.example/live", false},
      {"http://pod.example/feed podcast 30", "http://pod.example/feed podcast", true},
      {"http://pod.example/feed.XML", "http://pod.example/feed.XML", true},
      {"http://pod.example/feed.xml #90", "http://pod.example/feed.xml", true},
  };
  // The cases show a trailing number or " #90" dropped from the address, the word "podcast" kept
  // in the address but marking a feed, and a ".XML" ending marking a feed whatever its case.
  for (const TCase& c : cases) {
    EXPECT_EQ(NetStreamRules::ConnectUrl(QString::fromUtf8(c.Text)), QString::fromUtf8(c.Url)) << c.Text;
    EXPECT_EQ(NetStreamRules::IsPodcastItem(QString::fromUtf8(c.Text)), c.Podcast) << c.Text;
  }
}

// A quoted semicolon does not end the title; an empty or missing StreamTitle gives a null string;
// bytes that are not UTF-8 are read as Windows-1252; an unclosed quote keeps the rest.
TEST(NetStreamRules, IcyTitlesStayWholeAndFallBackToEightBitText) {
  struct TCase {
    QByteArray Meta;
    QString Title;
  } cases[] = {
      {"StreamTitle='Artist - Song; Part 2';StreamUrl='http://x/';", QStringLiteral("Artist - Song; Part 2")},
      {"StreamTitle='';", QString()},
      {"StreamUrl='http://x/';", QString()},
      {"StreamTitle='Caf\xc3\xa9 \xe2\x82\xac';", QStringLiteral("Caf\u00e9 \u20ac")},  // UTF-8
      {"StreamTitle='Caf\xe9 \x80';", QStringLiteral("Caf\u00e9 \u20ac")},              // Windows-1252
      {"StreamTitle='cut short", QStringLiteral("cut short")},
  };
  // The raw metadata is printed with a failure so the failing case can be told apart.
  for (const TCase& c : cases) EXPECT_EQ(NetStreamRules::IcyStreamTitle(c.Meta), c.Title) << c.Meta.constData();
}

TEST(NetStreamRules, OggTitlesStationNamesAndArtworkAddresses) {
  // Keys match in any case, artist and title join as "artist - title", a blank artist leaves the
  // title alone, and no title gives an empty string.
  EXPECT_EQ(NetStreamRules::OggTitle({"TITLE=Song", "ARTIST=Band"}), QStringLiteral("Band - Song"));
  EXPECT_EQ(NetStreamRules::OggTitle({"title=Song", "artist= "}), QStringLiteral("Song"));
  EXPECT_EQ(NetStreamRules::OggTitle({"album=X"}), QString());

  const QList<QByteArray> http{"HTTP/1.0 200 OK", "Server: Icecast"};
  // icy-name wins over icy-description and is trimmed; the feed title passed last is used only
  // when the third argument is true.
  EXPECT_EQ(NetStreamRules::StationName({"icy-name: Test FM ", "icy-description:Hits"}, http, false, {}),
            QStringLiteral("Test FM"));
  EXPECT_EQ(NetStreamRules::StationName({"icy-description: Hits"}, http, false, {}), QStringLiteral("Hits"));
  EXPECT_EQ(NetStreamRules::StationName({}, http, true, QStringLiteral("The Show")), QStringLiteral("The Show"));
  EXPECT_EQ(NetStreamRules::StationName({}, http, false, QStringLiteral("The Show")), QString());

  // Only the icy-notice2 header marks version 2; the same words in the status line or an Icecast
  // server header do not.
  EXPECT_TRUE(NetStreamRules::IsShoutcastV2({"ICY 200 OK", "icy-notice2: SHOUTcast DNAS/posix(linux x64) v2.6"}));
  EXPECT_FALSE(NetStreamRules::IsShoutcastV2({"HTTP/1.0 200 shoutcast v2", "Server: Icecast"}));

  // A listen.pls path (any case, with " #30" dropped) becomes /playingart; a bare host or "/" gets
  // /playingart?sid=1 appended; a path ending in a digit gets it appended too; anything else gives
  // no address.
  struct TArt {
    const char* Stream;
    const char* Art;
  } arts[] = {
      {"http://sc.example:8000/listen.pls", "http://sc.example:8000/playingart"},
      {"http://sc.example:8000/LISTEN.PLS #30", "http://sc.example:8000/playingart"},
      {"http://sc.example:8000", "http://sc.example:8000/playingart?sid=1"},
      {"http://sc.example:8000/", "http://sc.example:8000/playingart?sid=1"},
      {"http://sc.example/stream.mp3", "http://sc.example/stream.mp3/playingart?sid=1"},  // a digit at the end
      {"http://sc.example/stream.ogg", ""},
  };
  for (const TArt& a : arts)
    EXPECT_EQ(NetStreamRules::ArtworkUrl(QString::fromUtf8(a.Stream)), QString::fromUtf8(a.Art)) << a.Stream;
}

TEST(NetStreamRules, TheTitleWaitsForTheBufferedAudioAtMostTheBuffer) {
  // Buffered over downloaded, times the buffer, then capped: 500 / 1000 * 5000 = 2500 ms.
  EXPECT_EQ(NetStreamRules::TitleDelayMs(500, 1000, 5000), 2500);
  // 999 * 5000 / 1000 = 4995 exactly; the comment rules out rounding of any fractional part.
  EXPECT_EQ(NetStreamRules::TitleDelayMs(999, 1000, 5000), 4995);  // cut, not rounded
  // 3000 / 1000 * 5000 = 15000, capped at the 5000 ms buffer.
  EXPECT_EQ(NetStreamRules::TitleDelayMs(3000, 1000, 5000), 5000);
  // With 0 taken as 1, 1 / 1 * 100 = 100, which is also the cap.
  EXPECT_EQ(NetStreamRules::TitleDelayMs(1, 0, 100), 100);  // nothing downloaded counts as one byte
}

// ---------------------------------------------------------------- ICY parser

QByteArray IcyBlock(const QByteArray& text) {
  // Frames text as an ICY metadata block: padded with NULs to a multiple of 16 bytes behind one
  // length byte counting 16-byte units.
  QByteArray block = text;
  // For "StreamTitle='One';" (18 bytes) this adds (16 - 2) % 16 = 14 bytes, giving 32 and a length
  // byte of 2; the outer % 16 adds nothing when the size is already a multiple, so empty text
  // gives the one-byte empty block.
  block.append(QByteArray((16 - block.size() % 16) % 16, '\0'));
  return char(block.size() / 16) + block;
}

// Audio must come out joined with every block removed; the empty block yields no metadata, and the
// block cut off at the end is never delivered.
TEST(IcyParser, SplitsAudioFromMetadataHoweverTheBytesArrive) {
  // metaint 8: audio, a block, audio, an empty block, audio, a block cut off at the end.
  const QByteArray body = "AAAAAAAA" + IcyBlock("StreamTitle='One';") + "BBBBBBBB" + QByteArray(1, '\0') +
                          "CCCCCCCC" + IcyBlock("StreamTitle='Two';").left(5);
  // Pieces of 1, 3 and 7 bytes split length bytes and blocks across Feed calls; 1000 feeds the
  // whole body at once.
  for (int piece : {1, 3, 7, 1000}) {
    QByteArray audio;
    QList<QByteArray> metas;
    // The audio sink returns true to keep the parser going.
    TIcyParser p(
        8, [&](const char* d, int64_t n) { audio.append(d, n); return true; },
        [&](const QByteArray& b) { metas << b; });
    // The last piece is clamped to the bytes left.
    for (qsizetype at = 0; at < body.size(); at += piece) ASSERT_TRUE(p.Feed(body.constData() + at, std::min<qsizetype>(piece, body.size() - at)));
    EXPECT_EQ(audio, QByteArray("AAAAAAAABBBBBBBBCCCCCCCC")) << piece;
    EXPECT_EQ(metas, QList<QByteArray>{"StreamTitle='One';"}) << piece;
  }
}

// Interval 0 turns parsing off.
TEST(IcyParser, WithoutAnIntervalEverythingIsAudioAndAStopIsPassedOn) {
  QByteArray audio;
  TIcyParser plain(0, [&](const char* d, int64_t n) { audio.append(d, n); return true; }, {});
  // The leading 0x05 that would be a length byte with an interval is passed through as audio.
  EXPECT_TRUE(plain.Feed("\x05xyz", 4));
  EXPECT_EQ(audio, QByteArray("\x05xyz"));
  // A sink that returns false stops the parser.
  TIcyParser stopping(4, [](const char*, int64_t) { return false; }, {});
  // The refusal comes back from Feed as false.
  EXPECT_FALSE(stopping.Feed("abcdef", 6));
}

// ---------------------------------------------------------------- podcast feed

QByteArray Feed(const QString& base) {
  // Three items: the first dated 2020, the second dated 2025 with an itunes:title before its plain
  // title, and the third undated; base prefixes each enclosure so a loopback server can serve
  // them.
  return QStringLiteral(
             "<?xml version=\"1.0\"?><rss><channel><title>The Show</title>"
             "<image><title>logo</title></image>"
             "<item><title>Episode One</title><pubDate>Mon, 06 Jan 2020 10:00:00 GMT</pubDate>"
             "<enclosure url=\"%1/ep1.mp3\" type=\"audio/mpeg\"/></item>"
             // The title after the enclosure and date still counts.
             "<item><pubDate>Tue, 07 Jan 2025 10:00:00 +0000</pubDate><enclosure url=\"%1/ep2.mp3\"/>"
             "<itunes:title>not this</itunes:title><title>Episode Two</title></item>"
             "<item><title>Undated</title><enclosure url=\"%1/ep3.mp3\"/></item>"
             "</channel></rss>")
      .arg(base)
      .toUtf8();
}

// The 2025 item wins over the earlier and undated ones, and its plain title wins over
// itunes:title.
TEST(PodcastFeed, PicksTheNewestEpisodeWithAnEnclosure) {
  const TPodcastEpisode e = ParsePodcastFeed(Feed(QStringLiteral("http://p")), false);
  EXPECT_EQ(e.Url, QStringLiteral("http://p/ep2.mp3"));
  EXPECT_EQ(e.Title, QStringLiteral("Episode Two"));
  EXPECT_EQ(e.FeedTitle, QStringLiteral("The Show"));

  // Today only: the episode of that day, or none at all.
  const QDate day = QDateTime(QDate(2020, 1, 6), QTime(10, 0), Qt::UTC).toLocalTime().date();
  EXPECT_EQ(ParsePodcastFeed(Feed(QStringLiteral("http://p")), true, day).Url, QStringLiteral("http://p/ep1.mp3"));
  // A day with no episode gives an empty address rather than another episode.
  EXPECT_TRUE(ParsePodcastFeed(Feed(QStringLiteral("http://p")), true, QDate(2001, 1, 1)).Url.isEmpty());
}

// With no dates the last item in document order plays.
TEST(PodcastFeed, WithoutDatesTheLastItemPlaysAndBadXmlKeepsWhatWasRead) {
  const QByteArray undated = "<rss><channel><title>F</title><item><title>A</title><enclosure url=\"http://p/a\"/></item>"
                             "<item><title>B</title><enclosure url=\"http://p/b\"/></item></channel></rss>";
  EXPECT_EQ(ParsePodcastFeed(undated, false).Url, QStringLiteral("http://p/b"));
  EXPECT_EQ(ParsePodcastFeed(undated, false).Title, QStringLiteral("B"));
  // The second item breaks off mid-tag; the first, read whole, is still returned.
  const QByteArray broken = "<rss><channel><item><title>A</title><enclosure url=\"http://p/a\"/></item><item><ti";
  EXPECT_EQ(ParsePodcastFeed(broken, false).Url, QStringLiteral("http://p/a"));
  // Empty input gives no episode.
  EXPECT_TRUE(ParsePodcastFeed(QByteArray(), false).Url.isEmpty());
}

// The DOCTYPE declares an entity that names a temporary file; its contents must appear in neither
// title.
TEST(PodcastFeed, AnExternalEntityIsNeverRead) {
  TTestDir dir;
  const QString secret = dir.Write(QStringLiteral("secret.txt"), "TOPSECRET");
  const QByteArray xml = "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY x SYSTEM \"file://" +
                         QFile::encodeName(secret) +
                         "\">]><rss><channel><title>&x;</title><item><title>t&x;</title>"
                         "<enclosure url=\"http://p/a\"/></item></channel></rss>";
  const TPodcastEpisode e = ParsePodcastFeed(xml, false);
  EXPECT_FALSE(e.FeedTitle.contains(QStringLiteral("TOPSECRET")));
  EXPECT_FALSE(e.Title.contains(QStringLiteral("TOPSECRET")));
}

// ---------------------------------------------------------------- loopback streams

/// Audio fixtures made once per build: a 20 s MP3 and an Ogg Vorbis stream
/// chained from two files with different comments.
QString Fixture(const QString& name) {
  // Static, so the fixtures are looked up or made at most once per process; the lambda writes the
  // files into the directory it is given.
  static const QString dir = SharedFixtureDir(QStringLiteral("netstream"), QStringLiteral("2"), [](const QString& d) {
    // A sine at amplitude 0.125 has an RMS of about 0.088 before any mixing, above the 0.03 that
    // HearsTone listens for.
    auto tone = [](double seconds, double hz) { return TTestAudio().Tone(seconds, hz, 0.125); };
    EncodeTestAudio(d + "/tone.mp3", tone(20, 440), {"-c:a", "libmp3lame", "-b:a", "128k"});
    EncodeTestAudio(d + "/a.ogg", tone(3, 440), {"-c:a", "libvorbis", "-metadata", "title=One", "-metadata", "artist=Band A"});
    EncodeTestAudio(d + "/b.ogg", tone(3, 660), {"-c:a", "libvorbis", "-metadata", "title=Two", "-metadata", "artist=Band B"});
    // Two Ogg files written back to back form a chained stream whose second link carries new
    // comments.
    QFile out(d + "/chain.ogg");
    // Throwing stops fixture creation instead of leaving a partial chain.
    if (!out.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write chain.ogg");
    out.write(TTestDir::Read(d + "/a.ogg") + TTestDir::Read(d + "/b.ogg"));
  });
  return dir + QLatin1Char('/') + name;
}

/// The window a stream notifies, recording every notice.
class TNoticeWindow {
public:
  // The handler ignores every message but WM_NETSTREAM and records its WParam as the notice and
  // its LParam as the stream id.
  TNoticeWindow()
      : FWnd(QStringLiteral("TNetStreamTestWnd"), [this](TMessage& m) {
          if (m.Msg != WM_NETSTREAM) return;
          Notices << int(m.WParam);
          Ids << int(m.LParam);
          // Called after recording, so a callback that frees the stream still leaves the notice
          // counted.
          if (OnNotice) OnNotice(int(m.WParam));
        }) {}
  HWND Handle() const { return FWnd.Handle(); }
  int Count(int notice) const { return int(Notices.count(notice)); }

  QList<int> Notices, Ids;
  std::function<void(int)> OnNotice;

private:
  TWinMsgEndpoint FWnd;
};

/// Turns the event loop until done() or the deadline; false at the deadline.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  // done() is tested before the deadline, so an already-true condition returns at once.
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // Each turn runs queued events for up to 10 ms and calls CheckSynchronize, then sleeps
    // briefly.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    CheckSynchronize();
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

/// Reads ms of the mixer (what a device would play) and returns its RMS.
double ReadMixer(THSound mixer, int ms) {
  // Room for 96000 frames of two channels per second: 200 ms gives 96000 * 2 * 200 / 1000 = 38400
  // floats.
  std::vector<float> buf(size_t(96000) * 2 * ms / 1000);
  const int32_t got = SoundChannelGetData(mixer, buf.data(), uint32_t(buf.size() * sizeof(float)));
  double sum = 0;
  // A negative count from SoundChannelGetData counts as no samples, and no samples gives an RMS of
  // 0.
  const size_t n = got > 0 ? size_t(got) / sizeof(float) : 0;
  for (size_t i = 0; i < n; ++i) sum += double(buf[i]) * buf[i];
  return n ? std::sqrt(sum / double(n)) : 0.0;
}

/// The mixer plays the tone within the time-out (the decoder may still be
/// filling when a stream has just connected).
bool HearsTone(THSound mixer) {
  // Reads 200 ms per turn, which also plays the audio out, for up to the 10 s default.
  return PumpUntil([mixer] { return ReadMixer(mixer, 200) > 0.03; });
}

/// Serves bytes in pieces until they end or the client goes away.
void Serve(TLoopbackConnection& c, const QByteArray& head, const QByteArray& body, qsizetype piece = 8192) {
  // The head is sent whole first; a failed Send or a stopping connection ends serving early.
  if (!c.Send(head)) return;
  for (qsizetype at = 0; at < body.size() && !c.Stopping(); at += piece)
    if (!c.Send(body.mid(at, piece))) return;
}

/// body with an ICY block after every metaInt bytes: titles[i] after the
/// i-th interval where given, empty blocks elsewhere.
QByteArray Interleave(const QByteArray& audio, int metaInt, const QMap<int, QByteArray>& titles) {
  // i counts intervals so titles can be keyed by interval number.
  QByteArray out;
  int i = 0;
  for (qsizetype at = 0; at < audio.size(); at += metaInt, ++i) {
    out += audio.mid(at, metaInt);
    // A block follows only a full interval: 20000 bytes at 8192 get blocks after intervals 0 and 1
    // and a bare tail of 3616 bytes.
    if (at + metaInt <= audio.size())
      out += titles.contains(i) ? IcyBlock("StreamTitle='" + titles[i] + "';") : QByteArray(1, '\0');
  }
  return out;
}

class NetStreamTest : public ::testing::Test {
protected:
  // The stream is freed before the mixer created from it; WaitForNetTransfers gives background
  // downloads 5000 to finish before the next test.
  void TearDown() override {
    Stream.reset();
    if (Mixer) (void)SoundChannelFree(Mixer);
    EXPECT_TRUE(WaitForNetTransfers(5000));
    // The CA bundle is reset so one test's setting does not carry into the next.
    TNetworkStream::SetCaBundleFile(QString());
  }
  /// A stream of the item text into a new mixer, notifying Window as stream 7.
  TNetworkStream& Start(const QString& item, int bufferMs = 1000) {
    // The previous stream and mixer are freed first, so a test can call Start again to reconnect;
    // the returned reference lasts until then or until Stream is reset.
    Stream.reset();
    if (Mixer) (void)SoundChannelFree(Mixer);
    Stream = std::make_unique<TNetworkStream>(item, 3000, bufferMs, Window.Handle(), 7);
    // Errors counts OnError calls of this stream only.
    Stream->OnError = [this](INetworkStream*) { ++Errors; };
    Mixer = Stream->StreamCreate(kDecodeFloat, 1, 0, 100);
    return *Stream;
  }
  ::testing::AssertionResult Connected() {
    // Waiting for either notice lets a failure return at once instead of after the time-out.
    PumpUntil([this] { return Window.Count(nsConnected) > 0 || Window.Count(nsFailed) > 0; });
    if (Window.Count(nsConnected) > 0) return ::testing::AssertionSuccess();
    // -1 stands for a stream already freed.
    return ::testing::AssertionFailure() << "not connected, error " << (Stream ? Stream->ErrCode() : -1);
  }
  bool Failed() { return PumpUntil([this] { return Window.Count(nsFailed) > 0; }); }

  TNoticeWindow Window;
  std::unique_ptr<TNetworkStream> Stream;
  THSound Mixer = 0;
  int Errors = 0;
};

TEST_F(NetStreamTest, AnIcyStreamPlaysAndItsTitlesReachTheWindow) {
  const QByteArray mp3 = TTestDir::Read(Fixture(QStringLiteral("tone.mp3")));
  // Titles follow interval 0 and interval 30; at 128 kbit/s (16000 bytes/s) the second comes about
  // 30 * 8192 / 16000 = 15 s into the audio.
  const QByteArray body = Interleave(mp3, 8192, {{0, "Artist - Song; Part 2"}, {30, "Second Artist - Next"}});
  TLoopbackServer server([&](const TLoopbackRequest& req, TLoopbackConnection& c) {
    // The client must ask for interleaved metadata.
    EXPECT_EQ(req.Header("Icy-MetaData"), QByteArrayLiteral("1"));
    Serve(c,
           "ICY 200 OK\r\nicy-name: Test FM\r\nicy-br: 128\r\nicy-metaint: 8192\r\n"
           "Content-Type: audio/mpeg\r\n\r\n",
           body);
  });
  // Twice: the second time the stream is freed while its title notice waits.
  for (const bool freeWhileWaiting : {false, true}) {
    SCOPED_TRACE(freeWhileWaiting ? "freed while the notice waits" : "kept");
    // Cleared each pass so the counts below are per pass.
    Window.Notices.clear();
    Window.Ids.clear();
    // A password in the address is never shown.
    TNetworkStream& s = Start(server.Url("/live 30").replace("127.0.0.1", "dj:secret@127.0.0.1"));
    ASSERT_TRUE(Connected());
    EXPECT_EQ(s.StreamName(), QStringLiteral("Test FM"));
    // Every notice carries the id 7 given in Start.
    EXPECT_TRUE(Window.Ids.count(7) == Window.Ids.size());
    TSoundChannelInfo info;
    ASSERT_TRUE(SoundChannelGetInfo(s.Chan(), info));
    EXPECT_FALSE(info.FileName.contains(QStringLiteral("secret")));
    EXPECT_EQ(info.CType, uint32_t(ctStreamMP3));

    // The first title arrives right after the first interval.
    ASSERT_TRUE(PumpUntil([&] { return Window.Count(nsTitle) == 1; }));
    EXPECT_EQ(s.SongTitle(), QStringLiteral("Artist - Song; Part 2"));
    EXPECT_TRUE(HearsTone(Mixer));  // the tone, not silence

    // The next title is taken when its block arrives, and told once the
    // audio buffered before it has played.
    ASSERT_TRUE(PumpUntil([&] {
      (void)ReadMixer(Mixer, 100);
      return s.SongTitle() == QStringLiteral("Second Artist - Next");
    }));
    // The title is already set, but its notice still waits for the buffered audio.
    EXPECT_EQ(Window.Count(nsTitle), 1);
    if (freeWhileWaiting) {
      Stream.reset();
      // Freed while waiting: pumping past the 1000 ms buffer must bring no late notice.
      PumpUntil([] { return false; }, 1500ms);  // longer than the 1000 ms buffer the notice waits for
      EXPECT_EQ(Window.Count(nsTitle), 1);
    } else {
      ASSERT_TRUE(PumpUntil([&] { return Window.Count(nsTitle) == 2; }));
      EXPECT_TRUE(s.CheckStream());
    }
  }
  // Checked once for both passes.
  EXPECT_EQ(Errors, 0);
}

TEST_F(NetStreamTest, TheUrlEngineConnectsThroughTheInstalledStream) {
  const QByteArray mp3 = TTestDir::Read(Fixture(QStringLiteral("tone.mp3")));
  TLoopbackServer server([&](const TLoopbackRequest&, TLoopbackConnection& c) {
    Serve(c, "ICY 200 OK\r\nicy-name: Engine FM\r\nContent-Type: audio/mpeg\r\n\r\n", mp3);
  });
  // Installing the factory lets TPlaybackEngineURL build a TNetworkStream for the item.
  InstallNetworkStreamFactory();
  const THSound mixer = SoundMixerStreamCreate(44100, 2, kDecodeFloat);
  {
    // The inner scope ends the engine before the factory is cleared and the mixer freed.
    TPlaybackEngineURL e(server.Url("/live #60"), mixer);
    e.InitPlayback();
    ASSERT_EQ(e.ErrorCode(), 0);
    // The " #60" suffix sets a playback length of 60000 ms.
    EXPECT_EQ(e.GetPlaybackLen(), 60000);
    // Connected once the stream is alive; the station's name came before.
    ASSERT_TRUE(PumpUntil([&] { return e.CheckStream(); }));
    EXPECT_EQ(e.NSStreamName(), QStringLiteral("Engine FM"));
    EXPECT_EQ(e.NSErrCode(), 0);
    e.Play();
    EXPECT_TRUE(HearsTone(mixer));
  }
  // Cleared so later tests do not build engines through this factory.
  SetNetworkStreamFactory(nullptr);
  (void)SoundChannelFree(mixer);
}

TEST_F(NetStreamTest, AShoutcastPlaylistIsFollowedAndItsPictureFetched) {
  const QByteArray mp3 = TTestDir::Read(Fixture(QStringLiteral("tone.mp3")));
  const QByteArray picture = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(3000, 'p');
  // The handler needs the server's own address, so it reads it through self, set once the server
  // exists and before any request.
  TLoopbackServer* self = nullptr;
  TLoopbackServer server([&](const TLoopbackRequest& req, TLoopbackConnection& c) {
    if (req.Path == "/listen.pls") {
      // The playlist's one entry points back at /stream on this server.
      c.Send(TLoopbackServer::Reply(200, "[playlist]\nNumberOfEntries=1\nFile1=" + self->Url("/stream").toUtf8() + "\n",
                                    {"Content-Type: audio/x-scpls"}));
    } else if (req.Path == "/stream") {
      Serve(c,
            "ICY 200 OK\r\nicy-notice2: SHOUTcast DNAS/posix(linux x64) v2.6.1\r\nicy-name: Cast FM\r\n"
            "icy-metaint: 8192\r\nContent-Type: audio/mpeg\r\n\r\n",
            Interleave(mp3, 8192, {{0, "Cast - Song"}}));
    } else if (req.Path == "/playingart") {
      c.Send(TLoopbackServer::Reply(200, picture, {"Content-Type: image/png"}));
    } else {
      // Any other path is refused, so a wrong artwork address cannot find the picture.
      c.Send(TLoopbackServer::Reply(404, "no"));
    }
  });
  self = &server;
  TNetworkStream& s = Start(server.Url("/listen.pls"));
  ASSERT_TRUE(Connected());
  EXPECT_EQ(s.StreamName(), QStringLiteral("Cast FM"));
  // The picture is fetched after connecting, so the test waits for it.
  ASSERT_TRUE(PumpUntil([&] { return !s.Artwork().isEmpty(); }));
  EXPECT_EQ(s.Artwork(), picture);
  EXPECT_EQ(s.SongTitle(), QStringLiteral("Cast - Song"));
}

// No icy-metaint, so titles can come only from the Ogg comment sets.
TEST_F(NetStreamTest, AnOggStreamTellsEachNewCommentSet) {
  const QByteArray ogg = TTestDir::Read(Fixture(QStringLiteral("chain.ogg")));
  TLoopbackServer server([&](const TLoopbackRequest&, TLoopbackConnection& c) {
    Serve(c, "HTTP/1.0 200 OK\r\nContent-Type: application/ogg\r\nicy-name: Ogg FM\r\n\r\n", ogg, 4096);
  });
  // Sent in 4096-byte pieces with a 500 ms buffer.
  TNetworkStream& s = Start(server.Url("/ogg"), 500);
  ASSERT_TRUE(Connected());
  ASSERT_TRUE(PumpUntil([&] { return s.SongTitle() == QStringLiteral("Band A - One"); }));
  // Reading the mixer plays past the 3 s first link into the second.
  ASSERT_TRUE(PumpUntil([&] {
    (void)ReadMixer(Mixer, 100);
    return s.SongTitle() == QStringLiteral("Band B - Two");
  }));
}

TEST_F(NetStreamTest, AStalledStreamIsLostAfterTheStallTimeAndANewOneConnects) {
  const QByteArray mp3 = TTestDir::Read(Fixture(QStringLiteral("tone.mp3")));
  // Atomic because the handler runs away from the test thread.
  std::atomic<int> served{0};
  TLoopbackServer server([&](const TLoopbackRequest&, TLoopbackConnection& c) {
    const QByteArray head = "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n";
    // Only the first request stalls; later ones get the whole file.
    if (served++ == 0) {
      // Eight seconds of audio, then the connection stays open with nothing on it.
      Serve(c, head, mp3.left(128000));
      // Holds the connection open for up to 1000 * 20 ms = 20 s, ending early if the client
      // leaves.
      for (int i = 0; i < 1000 && !c.Stopping() && !c.ClientGone(); ++i) std::this_thread::sleep_for(20ms);
      return;
    }
    Serve(c, head, mp3);
  });
  TNetworkStream& s = Start(server.Url("/live"));
  ASSERT_TRUE(Connected());
  // The buffer-state check and a 300 ms stall time are set after connecting.
  s.SetBufferStateCheckEnabled(true);
  s.SetStallTimeout(300);
  EXPECT_TRUE(s.CheckStream());
  ASSERT_TRUE(PumpUntil([&] {
    (void)ReadMixer(Mixer, 100);
    return !s.CheckStream();
  }));
  // Lost while the server still holds the connection: stalled, not ended.
  // The channel may still play what it decoded ahead when a slow machine
  // lets the stall time pass between two reads of the mixer.
  ASSERT_TRUE(PumpUntil([&] {
    (void)ReadMixer(Mixer, 100);
    return SoundChannelIsActive(s.Chan()) != saPlaying;
  }));
  // Stalled, not stopped, tells a stall from an end of stream.
  EXPECT_EQ(SoundChannelIsActive(s.Chan()), saStalled);
  EXPECT_EQ(Window.Count(nsFailed), 0);  // lost, not failed: the engine reconnects

  // The engine's reconnection: a new stream for the same item.
  Window.Notices.clear();
  // The second request gets the whole file.
  Start(server.Url("/live"));
  ASSERT_TRUE(Connected());
  EXPECT_TRUE(HearsTone(Mixer));
  EXPECT_TRUE(Stream->CheckStream());
}

// 48000 bytes is 3 s at 128 kbit/s; the server then returns and the connection closes.
TEST_F(NetStreamTest, ADroppedConnectionIsLostOnceItsBufferIsEmpty) {
  const QByteArray mp3 = TTestDir::Read(Fixture(QStringLiteral("tone.mp3")));
  TLoopbackServer server([&](const TLoopbackRequest&, TLoopbackConnection& c) {
    Serve(c, "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n", mp3.left(48000));
  });
  TNetworkStream& s = Start(server.Url("/live"));
  ASSERT_TRUE(Connected());
  // The stream is lost only once playing drains what it had buffered.
  ASSERT_TRUE(PumpUntil([&] {
    (void)ReadMixer(Mixer, 100);
    return !s.CheckStream();
  }));
}

TEST_F(NetStreamTest, APodcastItemPlaysTheNewestEpisode) {
  const QByteArray mp3 = TTestDir::Read(Fixture(QStringLiteral("tone.mp3")));
  TLoopbackServer* self = nullptr;
  TLoopbackServer server([&](const TLoopbackRequest& req, TLoopbackConnection& c) {
    // The feed is given the server's base address so its enclosures lead back here; only ep2.mp3,
    // the newest episode, is served.
    if (req.Path == "/feed") c.Send(TLoopbackServer::Reply(200, Feed(self->Url(QString()))));
    else if (req.Path == "/ep2.mp3") Serve(c, TLoopbackServer::Reply(200, {}, {"Content-Type: audio/mpeg"}, false), mp3);
    else c.Send(TLoopbackServer::Reply(404, "no"));
  });
  self = &server;
  // The " podcast 30" suffix marks the item as a feed.
  TNetworkStream& s = Start(server.Url("/feed") + QStringLiteral(" podcast 30"));
  ASSERT_TRUE(Connected());
  EXPECT_TRUE(s.IsPodcast());
  // For a podcast the station name is the feed title.
  EXPECT_EQ(s.StreamName(), QStringLiteral("The Show"));
  ASSERT_TRUE(PumpUntil([&] { return Window.Count(nsTitle) > 0; }));
  EXPECT_EQ(s.SongTitle(), QStringLiteral("Episode Two"));
  EXPECT_TRUE(HearsTone(Mixer));
}

TEST_F(NetStreamTest, RedirectsAreFollowedOnlyToHttpAndHttps) {
  const QByteArray mp3 = TTestDir::Read(Fixture(QStringLiteral("tone.mp3")));
  TLoopbackServer* self = nullptr;
  TLoopbackServer server([&](const TLoopbackRequest& req, TLoopbackConnection& c) {
    if (req.Path == "/file") c.Send(TLoopbackServer::Reply(302, {}, {"Location: file:///etc/passwd"}));
    else if (req.Path == "/ftp") c.Send(TLoopbackServer::Reply(301, {}, {"Location: ftp://127.0.0.1/x.mp3"}));
    else if (req.Path == "/moved") c.Send(TLoopbackServer::Reply(302, {}, {"Location: " + self->Url("/live").toUtf8()}));
    else Serve(c, "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n", mp3);
  });
  self = &server;
  // file: and ftp: targets each fail with seProtocol, one OnError call and no channel.
  for (const char* path : {"/file", "/ftp"}) {
    Window.Notices.clear();
    Errors = 0;
    Start(server.Url(QString::fromLatin1(path)));
    ASSERT_TRUE(Failed()) << path;
    EXPECT_EQ(Stream->ErrCode(), int(seProtocol)) << path;
    EXPECT_EQ(Errors, 1) << path;
    EXPECT_EQ(Stream->Chan(), 0u);
  }
  Window.Notices.clear();
  // A redirect to http on the same server is followed.
  Start(server.Url("/moved"));
  EXPECT_TRUE(Connected());
  // A password never follows a redirect.
  Window.Notices.clear();
  // Counting requests shows whether the redirect target was asked for.
  const qsizetype asked = server.Requests().size();
  Start(server.Url("/moved").replace("127.0.0.1", "dj:secret@127.0.0.1"));
  ASSERT_TRUE(Failed());
  EXPECT_EQ(Stream->ErrCode(), int(seFileOpen));
  // Exactly one request: the redirect itself, never its target.
  EXPECT_EQ(server.Requests().size(), asked + 1);
  // Other schemes are refused before any connection.
  Window.Notices.clear();
  // Refused before connecting, so no server is involved.
  Start(QStringLiteral("mms://127.0.0.1/live"));
  ASSERT_TRUE(Failed());
  EXPECT_EQ(Stream->ErrCode(), int(seProtocol));
}

TEST_F(NetStreamTest, OversizedFeedsAndEndlessHeadersFailWithoutFillingMemory) {
  std::atomic<int64_t> sent{0};
  TLoopbackServer server([&](const TLoopbackRequest& req, TLoopbackConnection& c) {
    // Each chunk is 64 KiB.
    const QByteArray chunk(64 * 1024, 'x');
    if (req.Path == "/told") {
      // Tells 100 MB: refused from the header.
      c.Send("HTTP/1.1 200 OK\r\nContent-Length: 104857600\r\nContent-Type: application/rss+xml\r\n\r\n<rss>");
      return;
    }
    if (req.Path == "/untold") {
      if (!c.Send("HTTP/1.0 200 OK\r\nContent-Type: application/rss+xml\r\n\r\n<rss>")) return;
      // 1600 * 64 KiB = 100 MiB at most, ended when the client stops reading.
      for (int i = 0; i < 1600 && !c.Stopping(); ++i) {  // up to 100 MB
        if (!c.Send(chunk)) return;
        sent += chunk.size();
      }
      return;
    }
    // A header that never ends.
    if (!c.Send("HTTP/1.0 200 OK\r\n")) return;
    const QByteArray line = "X-Pad: " + QByteArray(1000, 'a') + "\r\n";
    for (int i = 0; i < 100000 && !c.Stopping(); ++i)
      if (!c.Send(line)) return;
  });
  EXPECT_TRUE(ResolvePodcastFeed(server.Url("/told"), false).Url.isEmpty());
  EXPECT_TRUE(ResolvePodcastFeed(server.Url("/untold"), false).Url.isEmpty());
  // The client must stop below 32 MiB.
  EXPECT_LT(sent.load(), 32 * 1024 * 1024);  // the client stopped reading near its cap

  // The same oversized feed reached through a stream fails and calls OnError once.
  Start(server.Url("/untold") + QStringLiteral(" podcast 30"));
  ASSERT_TRUE(Failed());
  EXPECT_EQ(Errors, 1);

  Window.Notices.clear();
  // Any other path sends header lines without end: up to 100000 lines of about 1 KB.
  Start(server.Url("/header"));
  ASSERT_TRUE(Failed());
  EXPECT_EQ(Stream->ErrCode(), int(seProtocol));
}

TEST_F(NetStreamTest, TlsStreamsAreCheckedAgainstTrustedAuthorities) {
  TTestDir dir;
  TTestCertificates certs(dir.Path());
  TLoopbackTls tls;
  tls.CertBase = certs.MakeServer(QStringLiteral("localhost"), {QStringLiteral("127.0.0.1")});
  const QByteArray mp3 = TTestDir::Read(Fixture(QStringLiteral("tone.mp3")));
  TLoopbackServer server(
      [&](const TLoopbackRequest&, TLoopbackConnection& c) {
        Serve(c, "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n", mp3);
      },
      tls);
  // The test's authority is not in the system's store.
  Start(server.Url("/live"));
  ASSERT_TRUE(Failed());
  // Without the test's authority the connection fails with kHttpCertificateError.
  EXPECT_EQ(Stream->ErrCode(), kHttpCertificateError);

  // With the bundle installed the same server is trusted; TearDown clears it again.
  TNetworkStream::SetCaBundleFile(certs.CaFile());
  Window.Notices.clear();
  Start(server.Url("/live"));
  ASSERT_TRUE(Connected());
  EXPECT_TRUE(HearsTone(Mixer));
}

TEST_F(NetStreamTest, AFailureNoticeMayFreeTheStream) {
  // A port nobody listens on.
  int port = 0;
  {
    TLoopbackServer gone([](const TLoopbackRequest&, TLoopbackConnection&) {});
    // The server is destroyed at the end of the block, so its port no longer answers.
    port = gone.Port();
  }
  // The playing window closes on the notice and frees the stream with it.
  Window.OnNotice = [this](int notice) {
    // The stream is freed from inside its own failure notice.
    if (notice == nsFailed) Stream.reset();
  };
  Start(QStringLiteral("http://127.0.0.1:%1/live").arg(port));
  ASSERT_TRUE(PumpUntil([&] { return Window.Count(nsFailed) > 0; }));
  // The notice arrived and the stream was freed without a crash.
  EXPECT_EQ(Stream, nullptr);
  EXPECT_EQ(Errors, 0);  // OnError belonged to the freed stream
}

TEST_F(NetStreamTest, AStreamFreedWhileConnectingSendsNothingMore) {
  std::atomic<bool> asked{false};
  TLoopbackServer server([&](const TLoopbackRequest&, TLoopbackConnection& c) {
    asked = true;
    // Holds the request for up to 50 * 20 ms = 1 s without answering.
    for (int i = 0; i < 50 && !c.Stopping(); ++i) std::this_thread::sleep_for(20ms);  // never answers
  });
  Start(server.Url("/live"));
  // The stream is freed only once its request has reached the server.
  ASSERT_TRUE(PumpUntil([&] { return asked.load(); }));
  Stream.reset();
  PumpUntil([] { return false; }, 300ms);
  // Neither notice may arrive after the stream is gone.
  EXPECT_EQ(Window.Count(nsFailed) + Window.Count(nsConnected), 0);
}

}  // namespace

}  // namespace audio_netstream_test
