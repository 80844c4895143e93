#pragma once

// A settings component with one property of every kind, a base class, a
// collection the constructor fills, a nested font and a nested object with
// its own collection; shared by the settings tests, fuzzers and benchmarks.
#include "foundation/com_settings.h"

enum TTestShape : int { tsLine, tsParabolaDown, tsParabolaUp };
enum TTestPerm : int { tpAdmin, tpPlaylist, tpRemoteAds, tpPlaybackInfo };
inline constexpr const char* kTestShapeIdents[] = {"tsLine", "tsParabolaDown", "tsParabolaUp"};
inline constexpr const char* kTestPermIdents[] = {"tpAdmin", "tpPlaylist", "tpRemoteAds", "tpPlaybackInfo"};

class TTestItem : public TCollectionItem {
  SETTINGS_CLASS_INFO()
public:
  QString FName;
  QString FId;          // always written
  int32_t FValue = -1;  // declared default -1
  bool FActive = true;  // declared default True
};

class TTestSub : public TPersistent {
  SETTINGS_CLASS_INFO()
public:
  int32_t FDepth = 0;
  TTypedCollection<TTestItem> FMarks;
};

class TTestBase : public TSettingsComponent {
  SETTINGS_CLASS_INFO()
public:
  int32_t FCount = 0;    // no declared default: always written
  int32_t FVolume = 100; // declared default 100
};

class TTestSettings : public TTestBase {
  SETTINGS_CLASS_INFO()
public:
  /// Two items, "First" and "Second".
  TTestSettings();

  uint32_t FCodePage = 0;
  int64_t FBig = 0;
  bool FEnabled = true;
  bool FFlag = false;
  TTestShape FShape = tsParabolaDown;
  uint8_t FPerms = 0;  // set of TTestPerm
  TColor FColor = clWindow;
  QString FTitle;
  QString FId;
  double FRatio = 0;
  float FFade = 0;
  TDateTime FTime = 0;
  TCurrency FPrice;
  QByteArray FBlob;
  TStringList FList;
  TStringList FGroups{true, dupIgnore};  // sorted, case-insensitive
  TTypedCollection<TTestItem> FItems;
  TFontData FFont;
  TTestSub FSub;

  int32_t Timeout() const { return FTimeout; }
  /// Negative values become 750, values above 30000 become 30000.
  void SetTimeout(int32_t v) { FTimeout = v < 0 ? 750 : (v > 30000 ? 30000 : v); }

private:
  int32_t FTimeout = 3000;  // ms, declared default 3000
};
