#pragma once

// System wide strings as they cross the tag-library boundary: UTF-16 data
// preceded by a 4-byte byte length and followed by a NUL pair. The pointer
// points at the data, as the platform's does, so a BSTR is also a
// NUL-terminated char16_t string.
//
// Header only and malloc/free based on purpose: the programs, the dlopen'ed
// tag library and the helper process each compile it in, and any of them may
// free a string another one allocated. Any thread.

#include <cstdint>
#include <cstdlib>
#include <cstring>

using BSTR = char16_t*;

/// Longest string we allocate (bytes); larger requests fail with null, so a
/// length read from a file can never make us ask for gigabytes.
constexpr uint32_t kMaxBstrBytes = 0x7FFFFFF0u;

/// A new string of byteLen bytes copied from data (zeros when data is null),
/// NUL pair appended. Odd lengths are allowed: pictures travel this way.
/// Null when out of memory or byteLen exceeds kMaxBstrBytes.
inline BSTR SysAllocStringByteLen(const void* data, uint32_t byteLen) {
  if (byteLen > kMaxBstrBytes) return nullptr;
  // One extra byte so an odd length still ends in a whole NUL char16_t.
  auto* block = static_cast<unsigned char*>(std::malloc(size_t(byteLen) + 4 + 3));
  if (!block) return nullptr;
  std::memcpy(block, &byteLen, 4);
  if (data)
    std::memcpy(block + 4, data, byteLen);
  else
    std::memset(block + 4, 0, byteLen);
  std::memset(block + 4 + byteLen, 0, 3);
  return reinterpret_cast<BSTR>(block + 4);
}

/// A new string of len UTF-16 units copied from text (zeros when null).
inline BSTR SysAllocStringLen(const char16_t* text, uint32_t len) {
  if (len > kMaxBstrBytes / 2) return nullptr;
  return SysAllocStringByteLen(text, len * 2);
}

/// Byte length of s; 0 for null.
inline uint32_t SysStringByteLen(const char16_t* s) {
  if (!s) return 0;
  uint32_t n;
  std::memcpy(&n, reinterpret_cast<const unsigned char*>(s) - 4, 4);
  return n;
}

/// Length of s in UTF-16 units; 0 for null.
inline uint32_t SysStringLen(const char16_t* s) { return SysStringByteLen(s) / 2; }

/// Frees s; null is allowed.
inline void SysFreeString(BSTR s) {
  if (s) std::free(reinterpret_cast<unsigned char*>(s) - 4);
}
