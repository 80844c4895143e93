#pragma once

// DSD audio files (Sony DSF and Philips DSDIFF), which carry their tags as
// one ID3v2 tag: DSF at the offset its header points to, DSDIFF in an
// "ID3 " chunk. Parsed and saved here; the tag itself is TagLib's.
#include <taglib/id3v2tag.h>
#include <taglib/tfile.h>
#include <taglib/tpropertymap.h>

#include <memory>

class TDsdFile : public TagLib::File {
public:
  enum class EFormat { Dsf, Dff };

  struct TProperties {
    int LengthMs = 0;
    int BitrateKbps = 0;  // one bit per sample and channel
    int SampleRate = 0;   // Hz
    int Channels = 0;
  };

  /// stream stays the caller's and must outlive the object.
  TDsdFile(TagLib::IOStream* stream, EFormat format);
  ~TDsdFile() override;

  TagLib::ID3v2::Tag* tag() const override { return FTag.get(); }
  TagLib::AudioProperties* audioProperties() const override { return nullptr; }
  bool save() override;
  TagLib::PropertyMap properties() const { return FTag->properties(); }

  const TProperties& Properties() const { return FProps; }

private:
  void ReadDsf();
  void ReadDff();
  bool SaveDsf(const TagLib::ByteVector& tagBytes);
  bool SaveDff(const TagLib::ByteVector& tagBytes);

  const EFormat FFormat;
  std::unique_ptr<TagLib::ID3v2::Tag> FTag;
  TProperties FProps;
  long FTagOffset = 0;      // DSF: where the tag starts (0: none); DSDIFF: the ID3 chunk's start
  long FTagChunkBytes = 0;  // DSDIFF: the whole ID3 chunk with header and pad
};
