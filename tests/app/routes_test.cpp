// The route table's request-serving objects.
#include "app/routes.h"

#include <gtest/gtest.h>

#include "db/init.h"
#include "db/orm.h"
#include "support/temp_dir.h"

namespace {

// One configuration service, with the server's SNMP community for a
// device's default system settings.
TEST(RequestServices, OneConfigServiceWithTheSettingsCommunity) {
  testsupport::TempDir dir;
  auto db = db::Init(dir.path());
  ASSERT_TRUE(db) << db.error().message();
  app::StartupObjects startup;
  startup.db = *db;
  app::Settings settings = app::Settings::Defaults();
  settings.snmp_community = "from-settings";

  const app::RequestServices services = app::BuildRequestServices(startup, settings);
  ASSERT_NE(services.config_service, nullptr);
  model::Device device;
  device.NodeID = "n1";
  device.BoardType = "board_2.0_star";
  ASSERT_TRUE(db::Create(**db, device));
  auto system = services.config_service->GetDeviceConfigs(device.ID, "system");
  ASSERT_TRUE(system) << system.error().message();
  ASSERT_TRUE(std::holds_alternative<model::SystemConfig>(*system));
  EXPECT_EQ(std::get<model::SystemConfig>(*system).SNMPCommunity, "from-settings");
  // Its transport is its own.
  EXPECT_NE(&services.config_service->deviceComm(), services.device_comm_service.get());
}

TEST(RequestServices, ShippedCommunity) {
  EXPECT_EQ(app::Settings::Defaults().snmp_community, "mervok");
}

}  // namespace
