// saveConfigToDatabase: one settings map into the device's settings table.
#include <fmt/format.h>

#include "core/log.h"
#include "db/orm.h"
#include "model/settings.h"
#include "service/board_family.h"
#include "service/device_comm/device_comm_service.h"
#include "service/device_comm/settings_store.h"

namespace service {
namespace {

// Looks the row up and inserts it, or writes the whole row back.
core::Status StoreSetting(db::Executor& ex, const std::string& table, uint32_t device_id, const std::string& category,
                          const std::string& key, SettingText text) {
  auto existing = db::First<model::DeviceConfig>(
      ex, db::Query{.where = "device_id = ? AND category = ? AND key = ?", .args = {device_id, category, key}, .table = table});
  if (!existing && !existing.error().IsNotFound()) {
    return core::Fail(core::Error::Wrap(fmt::format("failed to check existing config {} in table {}: ", key, table),
                                        existing.error()));
  }
  if (!existing) {
    model::DeviceConfig row;
    row.DeviceID = device_id;
    row.Category = category;
    row.Key = key;
    row.Value = std::move(text.value);
    row.Type = std::move(text.type);
    if (auto created = db::Create(ex, row, table); !created) {
      return core::Fail(
          core::Error::Wrap(fmt::format("failed to create config {} in table {}: ", key, table), created.error()));
    }
    return {};
  }
  existing->Value = std::move(text.value);
  existing->Type = std::move(text.type);
  if (auto saved = db::Save(ex, *existing, table); !saved) {
    return core::Fail(
        core::Error::Wrap(fmt::format("failed to update config {} in table {}: ", key, table), saved.error()));
  }
  return {};
}

}  // namespace

core::Status DeviceCommService::saveConfigToDatabase(uint32_t device_id, const std::string& command_name,
                                                     const core::json::Value& settings) {
  auto device = db::First<model::Device>(*db_, "id = ?", {device_id});
  if (!device) return core::Fail(core::Error::Wrap("failed to get device info: ", device.error()));
  const std::string table = DeviceConfigTableOf(device->BoardType);
  core::log::Printf("[saveConfigToDatabase] 设备ID: {}, 设备类型: {}, 使用device_configs表: {}", device_id,
                    device->BoardType, table);
  const std::string category(SettingsCategoryOf(command_name));
  if (category == kExcludedCategory || !settings.is_object() || settings.empty()) return {};

  // One trip to the writer for the whole map, but key by key as before: the
  // first failing key ends the store and the keys before it stay written.
  core::Status failure;
  auto committed = db_->Transaction([&](db::Tx& tx) -> core::Status {
    for (const auto& [key, value] : settings.items()) {
      failure = StoreSetting(tx, table, device_id, category, key, SettingTextOf(value));
      if (!failure) break;
    }
    return {};
  });
  if (!committed) return committed;
  return failure;
}

}  // namespace service
