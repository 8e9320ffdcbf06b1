// The fixture of the service tests: a scratch base directory with its own
// database, opened and migrated as at start-up, and the services built on
// it the way the route table builds its set. Every test gets fresh ones.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "db/database.h"
#include "service/auth/auth_service.h"
#include "service/device.h"
#include "service/device_comm/device_comm_service.h"
#include "service/group_service.h"
#include "service/node.h"
#include "service/user_service.h"
#include "support/temp_dir.h"

namespace testsupport {

struct Services {
  std::shared_ptr<service::AuthService> auth;
  std::shared_ptr<service::UserService> user;
  std::shared_ptr<service::DeviceService> device;
  std::shared_ptr<service::DeviceCommService> device_comm;
  std::shared_ptr<service::NodeService> node;
  std::shared_ptr<service::GroupService> group;
};

// The services on `db`; board definition files are read below `base_dir`.
Services BuildServices(const std::shared_ptr<db::Database>& db, const std::filesystem::path& base_dir);

// The token signing key of the fixture's AuthService.
inline constexpr const char* kTestTokenKey = "test-signing-k!";

struct ServiceTestConfig {
  // Copies the shipped board definition files to config/boards/ of the base
  // directory, where the device transport reads them.
  bool copy_boards = false;
};

class ServiceTest : public ::testing::Test {
 protected:
  explicit ServiceTest(ServiceTestConfig config = {}) : config_(config) {}

  // A derived SetUp calls this first, under ASSERT_NO_FATAL_FAILURE.
  void SetUp() override;
  // Drops the services, then the database.
  void TearDown() override;

  const ServiceTestConfig config_;
  TempDir scratch_;
  const std::filesystem::path base_ = scratch_.path();
  std::shared_ptr<db::Database> db_;
  Services services_;
};

}  // namespace testsupport
