/*
 * Implements the hash-map inspection registry as a mutex-guarded vector of borrowed map pointers,
 * with a process-wide instance and package logger, each built on first use.
 */
#include "server/libs/hmap/debug.h"

#include <algorithm>

#include "server/libs/utils/logger.h"

namespace ombrix::hmap {

void Debugger::Register(std::initializer_list<Debug*> maps) {
  std::lock_guard lock(m_);
  // Duplicates are kept: registering one map twice adds two entries.
  items_.insert(items_.end(), maps.begin(), maps.end());
}

void Debugger::Deregister(std::initializer_list<Debug*> maps) {
  std::lock_guard lock(m_);
  for (Debug* d : maps) {
    auto it = std::find(items_.begin(), items_.end(), d);
    if (it != items_.end()) items_.erase(it);
  }
}

std::vector<Debug*> Debugger::Items() const {
  std::lock_guard lock(m_);
  // Returns a copy, so callers can iterate after the lock is released.
  return items_;
}

Debugger& HmapDebugger() {
  static Debugger d;
  return d;
}

void RegisterForDebug(std::initializer_list<Debug*> maps) { HmapDebugger().Register(maps); }
void DeregisterForDebug(std::initializer_list<Debug*> maps) { HmapDebugger().Deregister(maps); }

spdlog::logger& Logger() {
  static std::shared_ptr<spdlog::logger> l = utils::NamedLogger("hmap");
  return *l;
}

}  // namespace ombrix::hmap
