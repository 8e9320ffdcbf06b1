// The device repository: a record holding only the database handle. The
// route table makes one for the configuration service, which keeps it.
#pragma once

#include <memory>

#include "db/database.h"

namespace service {

struct DeviceRepository {
  std::shared_ptr<db::Database> db;
};

inline DeviceRepository NewDeviceRepository(std::shared_ptr<db::Database> db) { return DeviceRepository{std::move(db)}; }

}  // namespace service
