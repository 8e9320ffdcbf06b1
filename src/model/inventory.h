// Records of the inventory, accounts and history: users, devices, nodes,
// groups and their members, device logs and command logs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/time.h"
#include "db/mapping.h"

namespace model {

// Table users; soft-deleted.
struct User {
  uint32_t ID = 0;
  core::Time CreatedAt{};
  core::Time UpdatedAt{};
  std::optional<core::Time> DeletedAt{};
  std::string Username{};  // unique
  std::string Password{};  // the password hash; never shown
  std::string Email{};
  std::string FullName{};
  std::string Avatar{};
  std::string Phone{};
  std::string Department{};
  std::string Role{};
  std::string Language{};
  std::string Timezone{};
  std::string Theme{};
  core::json::Value Preferences{};  // not stored
  core::Time LastLoginAt{};

  static const db::Mapping<User>& Mapping();
};

// Table devices; soft-deleted. CreatedAt/UpdatedAt are the record's own
// times (JSON created_at/updated_at; the base "CreatedAt"/"UpdatedAt" stay zero).
struct Device {
  uint32_t ID = 0;
  core::Time CreatedAt{};
  core::Time UpdatedAt{};
  std::optional<core::Time> DeletedAt{};
  std::string NodeID{};  // unique
  std::string Name{};
  std::string Type{};       // "master"/"slave" (point-to-multipoint), "auto"
  std::string BoardType{};  // a board definition's type, "board_<family>"
  std::string IP{};
  std::string Status{};  // "Online", "Offline", ...
  core::Time LastSeen{};
  double SignalStrength = 0;
  double SNR = 0;
  double RSSI1 = 0;
  double RSSI2 = 0;
  double SNR1 = 0;
  double SNR2 = 0;
  double RSRP1 = 0;
  double RSRP2 = 0;
  std::string NoiseLevel1{};
  std::string NoiseLevel2{};
  int64_t Airtime = 0;
  double DataRate = 0;
  int64_t Distance = 0;
  std::string Location{};
  std::string Config{};  // JSON text
  std::string Description{};

  static const db::Mapping<Device>& Mapping();
};

// Table nodes; soft-deleted; own created_at/updated_at as Device.
struct Node {
  uint32_t ID = 0;
  core::Time CreatedAt{};
  core::Time UpdatedAt{};
  std::optional<core::Time> DeletedAt{};
  std::string NodeID{};  // unique
  std::string Name{};
  std::string Type{};
  std::string IP{};
  std::string Status{};
  core::Time LastSeen{};
  double SignalStrength = 0;
  std::string Location{};
  std::string Config{};
  std::string Description{};

  static const db::Mapping<Node>& Mapping();
};

// Table groups; soft-deleted (JSON shows deleted_at).
struct Group {
  uint32_t ID = 0;
  std::string GroupID{};
  std::string Name{};
  std::string Description{};
  core::Time CreatedAt{};
  core::Time UpdatedAt{};
  std::optional<core::Time> DeletedAt{};

  static const db::Mapping<Group>& Mapping();
};

// Table group_members; rows are removed, not soft-deleted. Its JSON carries
// "group" and "device" as zero-valued records: nothing loads them.
struct GroupMember {
  uint32_t ID = 0;
  uint32_t GroupID = 0;
  uint32_t DeviceID = 0;
  core::Time CreatedAt{};
  core::Time UpdatedAt{};

  static const db::Mapping<GroupMember>& Mapping();
};

// Table device_logs; no updated_at, no soft delete.
struct DeviceLog {
  uint32_t ID = 0;
  uint32_t DeviceID = 0;
  std::string Type{};
  std::string Message{};
  std::string Level{};
  core::Time CreatedAt{};

  static const db::Mapping<DeviceLog>& Mapping();
};

// Table command_logs; soft-deleted.
struct CommandLog {
  uint32_t ID = 0;
  core::Time CreatedAt{};
  core::Time UpdatedAt{};
  std::optional<core::Time> DeletedAt{};
  uint32_t DeviceID = 0;
  std::string Command{};
  std::string ATCommand{};
  std::string Response{};
  core::Time ExecutedAt{};

  static const db::Mapping<CommandLog>& Mapping();
};

core::json::Value ToJSON(const User& u);
core::json::Value ToJSON(const Device& d);
core::json::Value ToJSON(const Node& n);
core::json::Value ToJSON(const Group& g);
core::json::Value ToJSON(const GroupMember& m);
core::json::Value ToJSON(const DeviceLog& l);
core::json::Value ToJSON(const CommandLog& l);

// The same forms appended to `out` as text, for lists written row by row.
void WriteJSON(std::string& out, const Device& d);
void WriteJSON(std::string& out, const Node& n);
void WriteJSON(std::string& out, const Group& g);
void WriteJSON(std::string& out, const DeviceLog& l);

}  // namespace model
