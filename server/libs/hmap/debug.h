// Inspection of hash maps: the Debug interface and the process-wide
// registry of inspectable maps.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

namespace spdlog {
class logger;
}

namespace ombrix::hmap {

// ---- interface -------------------------------------------------------------

// An inspectable hash map. The inspection calls may come from another task
// than the map's owner.
class Debug {
 public:
  virtual ~Debug() = default;
  // The last recorded long collision chain (key bytes), handed out once;
  // empty when none waits.
  virtual std::vector<uint8_t> GetCollisionChain() = 0;
  virtual std::string ID() const = 0;
  // Key size in bytes.
  virtual int KeySize() const = 0;
  // Chains at least this long are recorded; 0 switches recording off.
  virtual void SetCollisionChainDebugThreshold(int threshold) = 0;
};

inline constexpr std::chrono::seconds DEFAULT_DEBUG_INTERVAL{1};

// The registry of inspectable maps. Maps are borrowed: a map removes itself
// before it is destroyed.
class Debugger {
 public:
  // Adds each map to the registry.
  void Register(std::initializer_list<Debug*> maps);
  // Removes, for each map given, the first entry equal to it; a map not
  // registered is skipped.
  void Deregister(std::initializer_list<Debug*> maps);
  // The registered maps, in registration order.
  std::vector<Debug*> Items() const;

 private:
  // State of the periodic inspection, which this program does not run.
  [[maybe_unused]] uint32_t exit_ = 0;
  [[maybe_unused]] std::chrono::nanoseconds interval_ = DEFAULT_DEBUG_INTERVAL;
  [[maybe_unused]] bool isRunning_ = false;
  [[maybe_unused]] int collisionChainDebugThreshold_ = 0;

  std::vector<Debug*> items_;
  mutable std::mutex m_;
};

// The process-wide registry.
Debugger& HmapDebugger();

// Register and Deregister on HmapDebugger().
void RegisterForDebug(std::initializer_list<Debug*> maps);
void DeregisterForDebug(std::initializer_list<Debug*> maps);

// The package's named logger "hmap".
spdlog::logger& Logger();

}  // namespace ombrix::hmap
