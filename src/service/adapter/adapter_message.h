// The records of the adapter message interface: the message an outside
// system sends, the answer it gets, and one entry of the API key table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/time.h"

namespace service {

struct AdapterMessage {
  std::string Type;
  std::string Operation;
  std::string DeviceID;  // the target's node_id text
  std::string NodeID;    // wins over DeviceID
  // An object (keys in byte order, numbers as doubles) or null.
  core::json::Value Parameters;
  std::string RequestID;
  std::string Timestamp;
  std::string APIKey;
  std::string ClientID;
  int64_t RetentionDays = 0;
  std::string IPAddress;
  std::string BoardType;
};

struct AdapterResponse {
  std::string RequestID;
  std::optional<bool> Success;
  std::optional<core::json::Value> Data;
  std::string Error;
  std::optional<int64_t> RetentionDays;
  core::Time Timestamp;
  std::string ClientType;
  std::string NodeID;
};

// In memory only: never stored, logged or sent.
struct APIKeyInfo {
  std::string Key;
  std::string ClientID;
  std::string Description;
  std::vector<std::string> Permissions;
  core::Time CreatedAt;
  std::optional<core::Time> ExpiresAt;  // absent: never expires
  bool IsActive = true;
};

// The answer in its field order, empty fields left out.
core::json::Value ToJSON(AdapterResponse response);

// The message as the log shows it, field names included. The API key is
// emptied, the key operation's "key" left out and a raw command's key
// masked, so no credential reaches the log.
std::string FormatMessageForLog(const AdapterMessage& message);

}  // namespace service
