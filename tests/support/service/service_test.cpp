/*
 * Gives each test its own database in the scratch directory and one set of services sharing it.
 * SetUp puts any board files in place, opens the database, then hands it to BuildServices.
 */
#include "support/service/service_test.h"

#include "db/init.h"
#include "support/repository_root.h"

namespace testsupport {

Services BuildServices(const std::shared_ptr<db::Database>& db, const std::filesystem::path& base_dir) {
  return Services{
      .auth = service::NewAuthService(db, kTestTokenKey),
      .user = service::NewUserService(db),
      .device = service::NewDeviceService(db),
      .device_comm = service::NewDeviceCommService(db, base_dir),
      .node = service::NewNodeService(db),
      .group = service::NewGroupService(db),
  };
}

void ServiceTest::SetUp() {
  if (config_.copy_boards) {
    const std::filesystem::path boards = base_ / "config" / "boards";
    std::filesystem::create_directories(boards);
    for (const auto& file : std::filesystem::directory_iterator(ShippedBoards())) {
      std::filesystem::copy_file(file.path(), boards / file.path().filename());
    }
  }
  auto db = db::Init(base_);
  // On failure this returns from SetUp at once, leaving db_ null and services_ empty.
  ASSERT_TRUE(db) << db.error().message();
  db_ = *db;
  services_ = BuildServices(db_, base_);
}

void ServiceTest::TearDown() {
  // The scratch directory outlives this, as scratch_ goes only with the fixture.
  services_ = {};
  db_.reset();
}

}  // namespace testsupport
