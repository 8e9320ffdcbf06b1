// What the adapter interface tests share: a server whose settings file
// holds keys of several kinds, messages sent to it, and answers with their
// time stamps checked and replaced by "T".
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/time.h"
#include "db/database.h"
#include "db/orm.h"
#include "model/inventory.h"
#include "support/server/api_client.h"

namespace adaptertest {

// A device row stored directly (the adapter's own add_device is under test
// elsewhere); its numeric id.
inline uint32_t StoreDevice(db::Database& db, const std::string& node_id, const std::string& board,
                            const std::string& ip, const std::string& status = "Online") {
  model::Device d;
  d.NodeID = node_id;
  d.Name = node_id;
  d.BoardType = board;
  d.IP = ip;
  d.Status = status;
  EXPECT_TRUE(db::Create(db, d));
  return d.ID;
}

inline constexpr const char* kKey = "partner_access_token_ab9";
inline constexpr const char* kReadOnlyKey = "readonly_key_0000000001";
inline constexpr const char* kInactiveKey = "inactive_key_0000000001";
inline constexpr const char* kExpiredKey = "expired_key_00000000001";
inline constexpr const char* kSecondKey = "second_client_key_00001";
inline constexpr const char* kInternalKey = "internal_key_0000000001";

inline void WriteSettings(const std::filesystem::path& base) {
  std::ofstream(base / "config/settings.yaml") << R"(api_keys:
  - key: partner_access_token_ab9
    client_id: external_client
    description: "外部客户端 - 第三方系统"
    permissions: [read, write]
  - key: readonly_key_0000000001
    client_id: external_client
    description: reader
    permissions: [read]
  - key: inactive_key_0000000001
    client_id: external_client
    description: switched off
    permissions: [read, write]
    is_active: false
  - key: expired_key_00000000001
    client_id: external_client
    description: old
    permissions: [read, write]
    expires_at: "2020-01-01T00:00:00Z"
  - key: second_client_key_00001
    client_id: partner_b
    description: second client
    permissions: [read, write]
  - key: internal_key_0000000001
    client_id: internal_client
    description: ours
    permissions: [read, write]
)";
}

// A server with those keys whose start-up status polling stays out of the
// way (it would probe the tests' devices on its own).
inline testsupport::TestServerConfig ServerConfig() {
  return {.prepare = WriteSettings, .status_polling_delay = std::chrono::hours(1)};
}

// The answer's JSON text with its time stamp checked (RFC 3339, the local
// offset of now) and written as "T".
inline std::string Normalised(const testsupport::ApiReply& reply) {
  core::json::Value json = reply.json;
  if (!json.is_object() || !json.contains("timestamp")) return reply.body;
  const std::string stamp = json["timestamp"].get<std::string>();
  auto parsed = core::ParseRFC3339(stamp);
  EXPECT_TRUE(parsed.has_value()) << stamp;
  if (parsed) {
    EXPECT_EQ(parsed->OffsetSeconds(), core::Time::Now().OffsetSeconds()) << stamp;
    EXPECT_LT(std::abs(core::Time::Now().Sub(*parsed).count()), int64_t{600} * 1000000000) << stamp;
    EXPECT_EQ(core::FormatRFC3339(*parsed), stamp);
  }
  json["timestamp"] = "T";
  return core::json::Write(json);
}

// A message body: the given members, then `extra` (members as JSON text).
inline std::string Message(std::string_view operation, std::string_view extra = "",
                           std::string_view key = kKey) {
  std::string body = R"({"type":"command","operation":")" + std::string(operation) +
                     R"(","request_id":"r1","api_key":")" + std::string(key) + "\"";
  if (!extra.empty()) body += "," + std::string(extra);
  return body + "}";
}

inline testsupport::ApiReply Send(const testsupport::TestServer& server, std::string_view body) {
  return testsupport::Call(server, "", "POST", "/api/adapter/message", body);
}

}  // namespace adaptertest
