/* A stand-in for the VST add-on: one plug-in (handle 1) with three
   parameters. Built without GetParamInfo when FAKE_VST_INCOMPLETE is set. */
#include <stdint.h>
#include <stdio.h>

/* Starting values of the three parameters: SetParam overwrites them and GetParam and GetParamInfo
   read them, so changes persist for the rest of the process. */
static float gParams[3] = {0.25f, 0.5f, 0.75f};

/* Always returns handle 1, the only handle the other functions accept, whatever channel or file is
   passed. */
uint32_t BASS_VST_ChannelSetDSP(uint32_t channel, const void* file, uint32_t flags, int32_t priority) {
  (void)channel; (void)file; (void)flags; (void)priority;
  return 1;
}
/* Reports success only for handle 1 and keeps no record of removal, so removing twice succeeds
   twice. */
int32_t BASS_VST_ChannelRemoveDSP(uint32_t channel, uint32_t vst) { (void)channel; return vst == 1; }
int32_t BASS_VST_EmbedEditor(uint32_t vst, void* parent) { (void)vst; (void)parent; return 0; }
int32_t BASS_VST_GetInfo(uint32_t vst, void* info) { (void)vst; (void)info; return 0; }
/* A wrong handle or an index outside 0..2 reads as 0 rather than failing. */
float BASS_VST_GetParam(uint32_t vst, int32_t index) { return vst == 1 && index >= 0 && index < 3 ? gParams[index] : 0; }
int32_t BASS_VST_SetParam(uint32_t vst, int32_t index, float value) {
  if (vst != 1 || index < 0 || index >= 3) return 0;
  gParams[index] = value;
  return 1;
}
int32_t BASS_VST_GetParamCount(uint32_t vst) { return vst == 1 ? 3 : 0; }
#ifndef FAKE_VST_INCOMPLETE
/* The layout of TBassVstParamInfo. */
typedef struct {
  char Name[16];
  char Unit[16];
  char Display[16];
  float DefaultValue;
} FakeParamInfo;

int32_t BASS_VST_GetParamInfo(uint32_t vst, int32_t index, void* info) {
  /* A null info pointer fails like a bad handle or index, so nothing is written. */
  if (vst != 1 || index < 0 || index >= 3 || !info) return 0;
  FakeParamInfo* p = (FakeParamInfo*)info;
  snprintf(p->Name, sizeof p->Name, "Param %d", index + 1);
  /* "%%" writes a single percent sign as the unit. */
  snprintf(p->Unit, sizeof p->Unit, "%%");
  /* Rounds the value to the nearest whole percent: 0.25 gives 25.5, truncated to 25; 0.756 gives
     76.1, truncated to 76. */
  snprintf(p->Display, sizeof p->Display, "%d", (int)(gParams[index] * 100 + 0.5f));
  p->DefaultValue = 0.5f;
  return 1;
}
#endif
