// Ids for neighbours heard by mesh devices but absent from the inventory,
// so their links can be stored and drawn. Held in memory only.
#pragma once

#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace service {

inline constexpr uint32_t kFirstTempNodeID = 1000000000;
inline constexpr uint32_t kLastTempNodeID = 1999999999;

// One id per address and one address per id.
class TempNodeIDs {
 public:
  // The address's id; a new one starts at the id its MD5 digest gives.
  uint32_t GetOrCreate(const std::string& ip);
  // The address's id; a new one is the first free id from `candidate`
  // upward, wrapping after the last.
  uint32_t GetOrCreateFrom(const std::string& ip, uint32_t candidate);
  std::optional<std::string> Find(uint32_t id) const;

  // The first 8 hex digits of the address's MD5 digest, mod 1000000000,
  // plus 1000000000.
  static uint32_t CandidateOf(const std::string& ip);

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<uint32_t, std::string> ip_of_;
  std::unordered_map<std::string, uint32_t> id_of_;
};

// The process-wide map every TopologyService shares.
TempNodeIDs& SharedTempNodeIDs();

}  // namespace service
