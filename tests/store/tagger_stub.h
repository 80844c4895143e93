#pragma once

// A scripted stand-in for the tag library: it records what the binding
// passed and answers with what the test put in StubState.
#include <cstdint>
#include <string>

struct TStubState {
  // Scripted answers.
  int32_t Result = 0;
  std::u16string Artist;
  uint32_t Year = 0;
  uint32_t Track = 0;
  std::string Picture;
  // When set, WriteTag renames ReplaceFrom over ReplaceTo, as a save that
  // builds a new file does, and then ends the process with
  // kStubExitAfterReplace: a crash before the caller learns of the save.
  std::string ReplaceFrom;
  std::string ReplaceTo;
  bool ExitAfterReplace = true;  // false: the write answers Result after the rename
  bool WriteFails = false;       // the write answers kTagLibErrSystem - ENOSPC, the read still Result
  // Recorded calls.
  int ReadCalls = 0;
  int WriteCalls = 0;
  int ArtworkCalls = 0;
  int32_t NeedPicture = 0;
  bool WriteNulls[17] = {};  // which record fields a write passed as null
  std::u16string FileName;
  std::u16string WrittenArtist;
  std::u16string WrittenTitle;
  uint32_t WrittenYear = 0;
  uint32_t WrittenTrack = 0;
  std::string WrittenPicture;
};

inline constexpr int kStubExitAfterReplace = 78;

extern "C" TStubState* StubState();
