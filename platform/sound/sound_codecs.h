#pragma once

#include <QStringList>

/// The audio formats the layer decodes: the names of FFmpeg's audio
/// decoders, sorted. The layer needs no add-ons, so this is what stands
/// where a list of loaded format add-ons would.
[[nodiscard]] QStringList SoundDecoderNames();
