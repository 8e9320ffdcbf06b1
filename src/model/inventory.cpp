/*
 * Binds the inventory, account and log records to their tables and gives each its JSON form. Every
 * Mapping pairs column names with member pointers in one shared list, and the JSON helpers walk
 * that same list, so its order is also the order of the keys. Users, devices, nodes and command
 * logs use the base-record form, which finds id and the three time columns by name; groups, group
 * members and device logs show their columns as they stand. The text writers pass the same key
 * options as the document builders, which keeps the two outputs equal.
 */
#include "model/inventory.h"

#include "model/json_form.h"

namespace model {

const db::Mapping<User>& User::Mapping() {
  // Built on the first call and kept until the program ends; C++ lets one thread run the
  // construction while others wait. Preferences has no entry, which is why ToJSON adds it by hand.
  static const db::Mapping<User> m("users", {{"id", &User::ID},
                                             {"created_at", &User::CreatedAt},
                                             {"updated_at", &User::UpdatedAt},
                                             {"deleted_at", &User::DeletedAt},
                                             {"username", &User::Username},
                                             {"password", &User::Password},
                                             {"email", &User::Email},
                                             {"full_name", &User::FullName},
                                             {"avatar", &User::Avatar},
                                             {"phone", &User::Phone},
                                             {"department", &User::Department},
                                             {"role", &User::Role},
                                             {"language", &User::Language},
                                             {"timezone", &User::Timezone},
                                             {"theme", &User::Theme},
                                             {"last_login_at", &User::LastLoginAt}});
  return m;
}

const db::Mapping<Device>& Device::Mapping() {
  // Names and members are paired by hand. Swapping two members of one type, such as SNR1 and SNR2,
  // still compiles but exchanges their values in both the table and the JSON.
  static const db::Mapping<Device> m("devices", {{"id", &Device::ID},
                                                 {"created_at", &Device::CreatedAt},
                                                 {"updated_at", &Device::UpdatedAt},
                                                 {"deleted_at", &Device::DeletedAt},
                                                 {"node_id", &Device::NodeID},
                                                 {"name", &Device::Name},
                                                 {"type", &Device::Type},
                                                 {"board_type", &Device::BoardType},
                                                 {"ip", &Device::IP},
                                                 {"status", &Device::Status},
                                                 {"last_seen", &Device::LastSeen},
                                                 {"signal_strength", &Device::SignalStrength},
                                                 {"snr", &Device::SNR},
                                                 {"rssi1", &Device::RSSI1},
                                                 {"rssi2", &Device::RSSI2},
                                                 {"snr1", &Device::SNR1},
                                                 {"snr2", &Device::SNR2},
                                                 {"rsrp1", &Device::RSRP1},
                                                 {"rsrp2", &Device::RSRP2},
                                                 {"noise_level1", &Device::NoiseLevel1},
                                                 {"noise_level2", &Device::NoiseLevel2},
                                                 {"airtime", &Device::Airtime},
                                                 {"data_rate", &Device::DataRate},
                                                 {"distance", &Device::Distance},
                                                 {"location", &Device::Location},
                                                 {"config", &Device::Config},
                                                 {"description", &Device::Description}});
  return m;
}

const db::Mapping<Node>& Node::Mapping() {
  // Many columns match those of Device, but the list is separate: a column added there does not
  // appear here.
  static const db::Mapping<Node> m("nodes", {{"id", &Node::ID},
                                             {"created_at", &Node::CreatedAt},
                                             {"updated_at", &Node::UpdatedAt},
                                             {"deleted_at", &Node::DeletedAt},
                                             {"node_id", &Node::NodeID},
                                             {"name", &Node::Name},
                                             {"type", &Node::Type},
                                             {"ip", &Node::IP},
                                             {"status", &Node::Status},
                                             {"last_seen", &Node::LastSeen},
                                             {"signal_strength", &Node::SignalStrength},
                                             {"location", &Node::Location},
                                             {"config", &Node::Config},
                                             {"description", &Node::Description}});
  return m;
}

const db::Mapping<Group>& Group::Mapping() {
  // The times come last in this list, so the JSON of a group ends with created_at, updated_at and
  // deleted_at.
  static const db::Mapping<Group> m("groups", {{"id", &Group::ID},
                                               {"group_id", &Group::GroupID},
                                               {"name", &Group::Name},
                                               {"description", &Group::Description},
                                               {"created_at", &Group::CreatedAt},
                                               {"updated_at", &Group::UpdatedAt},
                                               {"deleted_at", &Group::DeletedAt}});
  return m;
}

const db::Mapping<GroupMember>& GroupMember::Mapping() {
  // Has no deleted_at entry, so the default base-record form, which looks that column up, does not
  // fit this record.
  static const db::Mapping<GroupMember> m("group_members",
                                          {{"id", &GroupMember::ID},
                                           {"group_id", &GroupMember::GroupID},
                                           {"device_id", &GroupMember::DeviceID},
                                           {"created_at", &GroupMember::CreatedAt},
                                           {"updated_at", &GroupMember::UpdatedAt}});
  return m;
}

const db::Mapping<DeviceLog>& DeviceLog::Mapping() {
  static const db::Mapping<DeviceLog> m("device_logs", {{"id", &DeviceLog::ID},
                                                        {"device_id", &DeviceLog::DeviceID},
                                                        {"type", &DeviceLog::Type},
                                                        {"message", &DeviceLog::Message},
                                                        {"level", &DeviceLog::Level},
                                                        {"created_at", &DeviceLog::CreatedAt}});
  return m;
}

const db::Mapping<CommandLog>& CommandLog::Mapping() {
  // id and the three time columns have to stay listed: the base-record form finds them by name and
  // uses the result at once.
  static const db::Mapping<CommandLog> m("command_logs",
                                         {{"id", &CommandLog::ID},
                                          {"created_at", &CommandLog::CreatedAt},
                                          {"updated_at", &CommandLog::UpdatedAt},
                                          {"deleted_at", &CommandLog::DeletedAt},
                                          {"device_id", &CommandLog::DeviceID},
                                          {"command", &CommandLog::Command},
                                          {"at_command", &CommandLog::ATCommand},
                                          {"response", &CommandLog::Response},
                                          {"executed_at", &CommandLog::ExecutedAt}});
  return m;
}

core::json::Value ToJSON(const User& u) {
  // The hash never leaves the server; preferences are not stored and sit
  // before last_login_at.
  static const BaseKeys keys{.columns = {.hide = {"password", "last_login_at"}}};
  // Of the 16 columns, four become ID, CreatedAt, UpdatedAt and DeletedAt, two are hidden and ten
  // follow under their own names. The two keys added below bring the total to 16, within the 18
  // reserved.
  core::json::Value out = BaseRecordJSON(u, keys);
  // A default Value is null, so the key is present even when no caller has filled it.
  Append(out, "preferences", u.Preferences);
  // Append does not look for an existing key, so without the hide entry above last_login_at would
  // appear twice.
  Append(out, "last_login_at", TimeJSON(u.LastLoginAt));
  return out;
}

namespace {

// Devices and nodes show their own created_at / updated_at.
const BaseKeys kOwnTimes{.own_created = true, .own_updated = true};

}  // namespace

// The 27 columns give 29 keys: CreatedAt and UpdatedAt show the zero time near the front, and the
// stored times follow at the end as created_at and updated_at.
core::json::Value ToJSON(const Device& d) { return BaseRecordJSON(d, kOwnTimes); }

core::json::Value ToJSON(const Node& n) { return BaseRecordJSON(n, kOwnTimes); }

// The column form keeps the lower-case names and hides nothing, so deleted_at shows, as null while
// the group is live.
core::json::Value ToJSON(const Group& g) { return ColumnsJSON(g); }

core::json::Value ToJSON(const GroupMember& m) {
  core::json::Value out = ColumnsJSON(m);
  // Built from a default record, not from m: a member with GroupID 3 shows "group_id": 3 beside a
  // group whose id is 0.
  Append(out, "group", ToJSON(Group{}));
  Append(out, "device", ToJSON(Device{}));
  return out;
}

// The base-record form would look up updated_at and deleted_at, and this mapping has neither.
core::json::Value ToJSON(const DeviceLog& l) { return ColumnsJSON(l); }

// With default keys the stored times appear as CreatedAt and UpdatedAt, and no lower-case copies
// are added.
core::json::Value ToJSON(const CommandLog& l) { return BaseRecordJSON(l); }

// Appends one object and does not clear `out`; commas and brackets around the rows are up to the
// caller. It has to use the same kOwnTimes as ToJSON, or lists and single devices would differ.
void WriteJSON(std::string& out, const Device& d) { WriteBaseRecord(out, d, kOwnTimes); }

void WriteJSON(std::string& out, const Node& n) { WriteBaseRecord(out, n, kOwnTimes); }

void WriteJSON(std::string& out, const Group& g) { WriteColumns(out, g); }

void WriteJSON(std::string& out, const DeviceLog& l) { WriteColumns(out, l); }

}  // namespace model
