/*
 * Lists the names of FFmpeg's audio decoders by walking its codec registry, then sorts them and
 * drops repeated names.
 */
#include "platform/sound/sound_codecs.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

QStringList SoundDecoderNames() {
  QStringList names;
  void* it = nullptr;
  while (const AVCodec* c = av_codec_iterate(&it))
    if (c->type == AVMEDIA_TYPE_AUDIO && av_codec_is_decoder(c)) names << QString::fromLatin1(c->name);
  names.sort();
  names.removeDuplicates();
  return names;
}
