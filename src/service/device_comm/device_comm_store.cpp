// saveConfigToDatabase: one settings map into the device's settings table.
#include <fmt/format.h>

#include "core/log.h"
#include "db/orm.h"
#include "model/settings.h"
#include "service/board_family.h"
#include "service/device_comm/device_comm_service.h"
#include "service/device_comm/settings_store.h"

namespace service {

core::Status DeviceCommService::saveConfigToDatabase(uint32_t device_id, const std::string& command_name,
                                                     const core::json::Value& settings) {
  auto device = db::First<model::Device>(*db_, "id = ?", {device_id});
  if (!device) return core::Fail(core::Error::Wrap("failed to get device info: ", device.error()));
  const std::string table = DeviceConfigTableOf(device->BoardType);
  core::log::Printf("[saveConfigToDatabase] 设备ID: {}, 设备类型: {}, 使用device_configs表: {}", device_id,
                    device->BoardType, table);
  const std::string category(SettingsCategoryOf(command_name));
  if (category == kExcludedCategory || !settings.is_object()) return {};

  // Key by key, no transaction: a failing key leaves the earlier ones stored.
  for (const auto& [key, value] : settings.items()) {
    SettingText text = SettingTextOf(value);
    auto existing = db::First<model::DeviceConfig>(
        *db_, db::Query{.where = "device_id = ? AND category = ? AND key = ?",
                        .args = {device_id, category, key},
                        .table = table});
    if (!existing && !existing.error().IsNotFound()) {
      return core::Fail(core::Error::Wrap(
          fmt::format("failed to check existing config {} in table {}: ", key, table), existing.error()));
    }
    if (!existing) {
      model::DeviceConfig row;
      row.DeviceID = device_id;
      row.Category = category;
      row.Key = key;
      row.Value = std::move(text.value);
      row.Type = std::move(text.type);
      if (auto created = db::Create(*db_, row, table); !created) {
        return core::Fail(
            core::Error::Wrap(fmt::format("failed to create config {} in table {}: ", key, table), created.error()));
      }
      continue;
    }
    existing->Value = std::move(text.value);
    existing->Type = std::move(text.type);
    if (auto saved = db::Save(*db_, *existing, table); !saved) {
      return core::Fail(
          core::Error::Wrap(fmt::format("failed to update config {} in table {}: ", key, table), saved.error()));
    }
  }
  return {};
}

}  // namespace service
