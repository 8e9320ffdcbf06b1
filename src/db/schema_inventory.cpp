// Inventory, accounts and history tables.
#include "db/schema.h"

namespace db::schema {
// Each entry is a Table written as name, columns and foreign keys, the closing {} being an empty
// key list. WithBase puts id and the three times first; groups lists the same four by hand, which
// keeps its times after its own fields.
void AddInventoryTables(std::vector<Table>& out) {
  // Only username and password are required. The other fields may be NULL, which ReadText gives
  // back as an empty string.
  out.push_back(
      {"users",
       WithBase({Text("username").NotNull().Unique(), Text("password").NotNull(), Text("email"),
                 Text("full_name"), Text("avatar"), Text("phone"), Text("department"), Text("role"),
                 Text("language"), Text("timezone"), Text("theme"), DateTime("last_login_at")}),
       {}});

  // An insert must supply the six NOT NULL fields, as none has a default. The noise levels are
  // text among real neighbours, so SQLite's text affinity stores a number written there as text.
  out.push_back({"devices",
                 WithBase({Text("node_id").NotNull().Unique(),
                           Text("name").NotNull(),
                           Text("type").NotNull(),
                           Text("board_type").NotNull(),
                           // Indexed: every report, poll and refresh finds devices by address.
                           Text("ip").NotNull().Index(),
                           Text("status").NotNull(),
                           DateTime("last_seen"),
                           Real("signal_strength"),
                           Real("snr"),
                           Real("rssi1"),
                           Real("rssi2"),
                           Real("snr1"),
                           Real("snr2"),
                           Real("rsrp1"),
                           Real("rsrp2"),
                           Text("noise_level1"),
                           Text("noise_level2"),
                           Int("airtime"),
                           Real("data_rate"),
                           Int("distance"),
                           Text("location"),
                           Text("config"),
                           Text("description")}),
                 {}});

  // There is no deleted_at, so SoftDelete() is false and deleting a log row really removes it.
  // Neither device_id nor created_at is indexed.
  out.push_back({"device_logs",
                 {Int("id").PrimaryKey(), Int("device_id"), Text("type"), Text("message"),
                  Text("level"), DateTime("created_at")},
                 {}});

  // Unlike device_logs this takes the base columns and so deletes softly. executed_at is kept
  // apart from created_at, the time of the row.
  out.push_back({"command_logs",
                 WithBase({Int("device_id"), Text("command"), Text("at_command"), Text("response"),
                           DateTime("executed_at")}),
                 {}});

  // node_id is unique within this table only; the same value may also stand in devices. The
  // address has no index here, unlike the one in devices.
  out.push_back(
      {"nodes",
       WithBase({Text("node_id").NotNull().Unique(), Text("name").NotNull(), Text("type").NotNull(),
                 Text("ip").NotNull(), Text("status").NotNull(), DateTime("last_seen"),
                 Real("signal_strength"), Text("location"), Text("config"), Text("description")}),
       {}});

  // Declared lengths (group_id 50, name 100, description 500) are not
  // enforced by the store, so they are not declared.
  out.push_back({"groups",
                 {Int("id").PrimaryKey(), Text("group_id").NotNull(), Text("name").NotNull(),
                  Text("description"), DateTime("created_at"), DateTime("updated_at"),
                  DateTime("deleted_at").Index()},
                 {}});

  // The foreign key is declared, never enforced: a member may name a group
  // or device that does not exist.
  out.push_back(
      {"group_members",
       {Int("id").PrimaryKey(), Int("group_id").NotNull().Index(),
        Int("device_id").NotNull().Index(), DateTime("created_at"), DateTime("updated_at")},
       {{"fk_group_members_device", "device_id", "devices", "id"}}});
}

}  // namespace db::schema
