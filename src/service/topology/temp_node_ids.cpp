#include "service/topology/temp_node_ids.h"

#include <openssl/evp.h>

#include <mutex>

#include "core/log.h"

namespace service {

uint32_t TempNodeIDs::CandidateOf(const std::string& ip) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // MD5 cannot fail on a text in memory; a zero digest would still give an id in range.
  if (EVP_Digest(ip.data(), ip.size(), digest, &size, EVP_md5(), nullptr) != 1) return kFirstTempNodeID;
  // The first 8 hex digits are the first four bytes, big-endian.
  const uint32_t v = (uint32_t{digest[0]} << 24) | (uint32_t{digest[1]} << 16) | (uint32_t{digest[2]} << 8) |
                     uint32_t{digest[3]};
  return v % 1000000000u + kFirstTempNodeID;
}

uint32_t TempNodeIDs::GetOrCreate(const std::string& ip) {
  // The digest is worked out outside the lock; it depends on the text alone.
  return GetOrCreateFrom(ip, CandidateOf(ip));
}

uint32_t TempNodeIDs::GetOrCreateFrom(const std::string& ip, uint32_t candidate) {
  uint32_t id = 0;
  {
    std::unique_lock lock(mu_);
    if (auto it = id_of_.find(ip); it != id_of_.end()) return it->second;
    id = candidate;
    while (ip_of_.contains(id)) id = id == kLastTempNodeID ? kFirstTempNodeID : id + 1;
    ip_of_.emplace(id, ip);
    id_of_.emplace(ip, id);
  }
  core::log::Printf("Created temporary node ID {} for IP {}", id, ip);
  return id;
}

std::optional<std::string> TempNodeIDs::Find(uint32_t id) const {
  std::shared_lock lock(mu_);
  if (auto it = ip_of_.find(id); it != ip_of_.end()) return it->second;
  return std::nullopt;
}

TempNodeIDs& SharedTempNodeIDs() {
  static TempNodeIDs ids;
  return ids;
}

}  // namespace service
