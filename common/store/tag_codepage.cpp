/*
 * Keeps the tag code page in one relaxed atomic integer, starting at the default ANSI code page.
 */
#include "store/tag_codepage.h"

#include <atomic>

#include "platform/codepage.h"

namespace {
std::atomic<int> GCodePage{kDefaultAnsiCodePage};
}

void SetTagSystemCodePage(int codePage) { GCodePage.store(codePage, std::memory_order_relaxed); }

int TagSystemCodePage() { return GCodePage.load(std::memory_order_relaxed); }
