#pragma once

// Three levels of checks. Nothing with a side effect may go inside them.
//  DEBUG_ASSERT(cond)            invariant, checked in debug builds only;
//  VERIFY_OR_DEBUG_ASSERT(cond)  asserts in debug builds, and in release takes
//                                the block that follows when cond is false;
//  RELEASE_ASSERT(cond)          stops the program: only where going on would
//                                damage the user's data.

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void HxAssertFail(const char* cond, const char* file, int line) {
  std::fprintf(stderr, "Assertion failed: %s (%s:%d)\n", cond, file, line);
  std::abort();
}

#ifdef NDEBUG
#define DEBUG_ASSERT(cond) ((void)0)
#define VERIFY_OR_DEBUG_ASSERT(cond) if (!(cond))
#else
#define DEBUG_ASSERT(cond) ((cond) ? (void)0 : HxAssertFail(#cond, __FILE__, __LINE__))
#define VERIFY_OR_DEBUG_ASSERT(cond) \
  if (!(cond) && (HxAssertFail(#cond, __FILE__, __LINE__), true))
#endif

#define RELEASE_ASSERT(cond) ((cond) ? (void)0 : HxAssertFail(#cond, __FILE__, __LINE__))
