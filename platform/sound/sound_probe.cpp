#include "platform/sound/sound_probe.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/sound/sound_errors.h"
#include "platform/sound/sound_localio.h"

namespace {

double StatedDuration(const AVFormatContext* fmt) {
  if (fmt->nb_streams > 0) {
    const AVStream* st = fmt->streams[0];
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0 && st->time_base.den > 0)
      return static_cast<double>(st->duration) * av_q2d(st->time_base);
  }
  if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0)
    return static_cast<double>(fmt->duration) / AV_TIME_BASE;
  return -1;
}

}  // namespace

double SoundProbeMediaDuration(const QString& fileName) {
  TLocalMediaInput input;
  if (input.Open(fileName, 0, 0) != seOK) return -1;
  // The header usually states the duration; reading stream info decodes
  // packets, so it runs only when the header did not.
  double seconds = StatedDuration(input.Format());
  if (seconds < 0 && avformat_find_stream_info(input.Format(), nullptr) >= 0)
    seconds = StatedDuration(input.Format());
  return input.ProbeCut() ? -1 : seconds;
}
