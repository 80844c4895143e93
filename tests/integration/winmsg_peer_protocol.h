#pragma once

// What the window-message test peer answers; shared by the peer and its tests.
#include <QByteArray>
#include <cstdint>

#include "platform/winmsg/winmsg.h"

inline constexpr char kPeerClass[] = "TWinMsgPeer";
inline constexpr uint32_t kPeerAdd = WM_APP + 1;         // send: wParam + lParam
inline constexpr uint32_t kPeerSleep = WM_APP + 2;       // send: sleeps lParam ms, then 1
inline constexpr uint32_t kPeerSleepCount = WM_APP + 3;  // send: how many kPeerSleep ran
inline constexpr uint32_t kPeerSeq = WM_APP + 4;         // post: wParam counts up from 0
inline constexpr uint32_t kPeerSeqState = WM_APP + 5;    // send: last kPeerSeq, -1 when one came out of order
inline constexpr uint32_t kPeerWhoSent = WM_APP + 6;     // send: the sender's verified pid
inline constexpr uint32_t kPeerDestroy = WM_APP + 7;     // post: the window goes away
inline constexpr uint32_t kPeerExitNow = WM_APP + 8;     // send: the process ends without answering
inline constexpr uint32_t kPeerPostBack = WM_APP + 9;    // post: answered by a post of wParam + 1 to lParam
// WM_COPYDATA: result FNV-1a of dwData (8 bytes LE) and the bytes; the
// record comes back to the sender with dwData + 1.

/// The checksum the peer answers a WM_COPYDATA with.
inline uint32_t Fnv1a(uint64_t dwData, const QByteArray& bytes) {
  uint32_t h = 2166136261u;
  auto mix = [&h](unsigned char c) { h = (h ^ c) * 16777619u; };
  for (int i = 0; i < 8; ++i) mix((unsigned char)(dwData >> (8 * i)));
  for (char c : bytes) mix((unsigned char)c);
  return h;
}
