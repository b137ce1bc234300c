#include "platform/Env.h"

#include <atomic>

#include "platform/RealEnv.h"

namespace platform {
namespace {

std::atomic<Env*> g_installed{nullptr};

Env& Real() {
  // Never destroyed: detached threads may still ask for the time at exit.
  static RealEnv* real = new RealEnv();
  return *real;
}

}  // namespace

Env& GetEnv() {
  Env* installed = g_installed.load(std::memory_order_acquire);
  return installed ? *installed : Real();
}

Env* InstallEnv(Env* env) { return g_installed.exchange(env, std::memory_order_acq_rel); }

}  // namespace platform
