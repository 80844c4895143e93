#pragma once

#include <QString>
#include <cstdint>
#include <vector>

#include "platform/sound/sound_handles.h"

/// Every float sample a channel gives through GetData, read in blocks of
/// block bytes until it ends.
std::vector<float> ReadAllSamples(THSound channel, uint32_t block = 32768);
/// The samples of a float WAV as the capture device writes it (a 44-byte
/// header); empty when the file cannot be read.
std::vector<float> ReadFloatWavSamples(const QString& path);
