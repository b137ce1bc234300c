/*
 * Keeps one atomic level for all threads; relaxed order publishes no other data.
 */
#include "webui/WebLogLevel.h"

#include <atomic>

namespace {
std::atomic<int> g_level{0};
}  // namespace

int GetWebLogLevel() { return g_level.load(std::memory_order_relaxed); }
void SetWebLogLevel(int level) { g_level.store(level, std::memory_order_relaxed); }
