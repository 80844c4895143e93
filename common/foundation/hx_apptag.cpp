/*
 * Keeps the application tag in one atomic integer that any thread reads or replaces.
 */
#include "foundation/hx_apptag.h"

#include <atomic>

namespace {
std::atomic<int32_t> GApplicationTag{0};
}

int32_t ApplicationTag() { return GApplicationTag.load(); }

void SetApplicationTag(int32_t tag) { GApplicationTag.store(tag); }
