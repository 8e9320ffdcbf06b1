// The whole route list against a hand-written table of every route the
// server must serve, and one request to each of them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "http/router.h"
#include "support/server/api_client.h"
#include "support/server/test_server.h"

namespace {

using testsupport::HttpReply;
using testsupport::TestServer;

// The table test compares this list whole, so a route with an added, dropped or renamed middleware
// fails even if its operation is right. The test without a token reads the same column to tell
// protected routes from open ones.
const std::vector<std::string> kToken{"AuthMiddleware"};
// An empty list is a statement too: a route marked with it must list no named middleware, and the
// 401 loop passes over it.
const std::vector<std::string> kNone{};

// Method, path, named middleware and operation of every route.
const std::vector<http::RouteInfo>& Expected() {
  // Each row gives method, path, middleware and operation in that order. Row order means nothing
  // to the table test, which looks rows up by key. It is, however, the order in which the request
  // tests call one running server, so what an earlier row changes can be seen by a later one. The
  // static is built on the first call and shared by later calls, so references into it stay valid
  // between tests.
  static const std::vector<http::RouteInfo> table{
      // The front end.
      {"GET", "/", kNone, "PageHandler"},
      {"GET", "/static/*filepath", kNone, "StaticDirHandler"},
      {"HEAD", "/static/*filepath", kNone, "StaticDirHandler"},
      {"GET", "/icon.png", kNone, "StaticFileHandler"},
      {"HEAD", "/icon.png", kNone, "StaticFileHandler"},
      {"GET", "/favicon.ico", kNone, "StaticFileHandler"},
      {"HEAD", "/favicon.ico", kNone, "StaticFileHandler"},
      // The API.
      {"POST", "/api/auth/register", kNone, "AuthHandler.Register"},
      {"POST", "/api/auth/login", kNone, "AuthHandler.Login"},
      {"DELETE", "/api/auth/users/:username", kToken, "AuthHandler.DeleteUser"},
      {"GET", "/api/auth/validate", kToken, "AuthHandler.ValidateToken"},
      {"GET", "/api/user/profile", kToken, "UserHandler.GetProfile"},
      {"PUT", "/api/user/profile", kToken, "UserHandler.UpdateProfile"},
      {"POST", "/api/user/change-password", kToken, "UserHandler.ChangePassword"},
      {"POST", "/api/user/avatar", kToken, "UserHandler.UploadAvatar"},
      {"GET", "/api/adapter/health", kNone, "AdapterHandler.GetHealth"},
      {"GET", "/api/adapter/operations", kNone, "AdapterHandler.GetSupportedOperations"},
      {"POST", "/api/adapter/message", kNone, "AdapterHandler.ProcessMessage"},
      {"POST", "/api/devices", kToken, "DeviceHandler.CreateDevice"},
      {"GET", "/api/devices", kToken, "DeviceHandler.GetDevices"},
      {"GET", "/api/devices/:id", kToken, "DeviceHandler.GetDevice"},
      {"PUT", "/api/devices/:id", kToken, "DeviceHandler.UpdateDevice"},
      {"DELETE", "/api/devices/:id", kToken, "DeviceHandler.DeleteDevice"},
      {"PUT", "/api/devices/:id/status", kToken, "DeviceHandler.UpdateDeviceStatus"},
      {"GET", "/api/devices/:id/logs", kToken, "DeviceHandler.GetDeviceLogs"},
      {"GET", "/api/devices/stats", kToken, "DeviceHandler.GetDeviceStats"},
      {"POST", "/api/devices/:id/at", kToken, "DeviceHandler.SendATCommand"},
      {"POST", "/api/devices/:id/at/command", kToken, "DeviceHandler.SendATCommandByName"},
      {"GET", "/api/devices/:id/commands", kToken, "DeviceHandler.GetAvailableCommands"},
      {"POST", "/api/devices/:id/sync-config", kToken, "DeviceHandler.SyncDeviceConfig"},
      {"POST", "/api/devices/:id/sync-config/:type", kToken, "DeviceHandler.SyncDeviceConfigByType"},
      {"POST", "/api/devices/:id/reboot", kToken, "DeviceHandler.RebootDevice"},
      {"POST", "/api/devices/:id/login", kToken, "DeviceHandler.LoginDevice"},
      {"GET", "/api/devices/:id/key", kToken, "DeviceHandler.GetKey"},
      {"POST", "/api/devices/:id/key", kToken, "DeviceHandler.SetKey"},
      {"GET", "/api/devices/:id/check-status", kToken, "DeviceHandler.CheckDeviceStatus"},
      {"GET", "/api/devices/check-all-status", kToken, "DeviceHandler.CheckAllDevicesStatus"},
      {"POST", "/api/devices/:id/links", kToken, "DeviceHandler.ReportLinks"},
      {"GET", "/api/devices/:id/wireless", kToken, "DeviceHandler.GetWirelessConfig"},
      {"POST", "/api/devices/:id/wireless/frequency-band", kToken, "DeviceHandler.SetFrequencyBand"},
      {"POST", "/api/devices/:id/wireless/bandwidth", kToken, "DeviceHandler.SetBandwidth"},
      {"POST", "/api/devices/:id/wireless/building-chain", kToken, "DeviceHandler.SetBuildingChain"},
      {"POST", "/api/devices/:id/wireless/frequency-hopping", kToken, "DeviceHandler.SetFrequencyHopping"},
      {"POST", "/api/devices/:id/fpga/config", kToken, "DeviceHandler.UpdateFPGAConfig"},
      {"POST", "/api/devices/:id/fpga/upload", kToken, "DeviceHandler.UploadFPGAFile"},
      {"POST", "/api/devices/:id/fpga/update", kToken, "DeviceHandler.TriggerFPGAUpdate"},
      {"GET", "/api/devices/fpga/discover", kToken, "DeviceHandler.DiscoverFPGA"},
      {"POST", "/api/devices/:id/debug/drpr", kToken, "DeviceHandler.SetDrprReporting"},
      {"GET", "/api/devices/:id/debug/drpr/messages", kToken, "DeviceHandler.GetDRPRMessages"},
      {"GET", "/api/devices/:id/debug/drpr/status", kToken, "DeviceHandler.GetDRPRMonitoringStatus"},
      {"POST", "/api/devices/:id/drpr-webhook", kToken, "DeviceHandler.HandleDRPRWebhook"},
      {"POST", "/api/devices/:id/debug/switch", kToken, "DeviceHandler.SetDebugSwitch"},
      {"POST", "/api/devices/:id/status-monitoring/start", kToken, "DeviceHandler.StartDeviceStatusMonitoring"},
      {"POST", "/api/devices/:id/status-monitoring/stop", kToken, "DeviceHandler.StopDeviceStatusMonitoring"},
      {"GET", "/api/devices/:id/status-monitoring/status", kToken, "DeviceHandler.GetDeviceStatusMonitoringStatus"},
      {"GET", "/api/devices/:id/health-info", kToken, "DeviceHandler.GetDeviceHealthInfo"},
      {"POST", "/api/nodes", kToken, "NodeHandler.CreateNode"},
      {"GET", "/api/nodes", kToken, "NodeHandler.GetNodes"},
      {"GET", "/api/nodes/:id", kToken, "NodeHandler.GetNode"},
      {"PUT", "/api/nodes/:id", kToken, "NodeHandler.UpdateNode"},
      {"DELETE", "/api/nodes/:id", kToken, "NodeHandler.DeleteNode"},
      {"PUT", "/api/nodes/:id/status", kToken, "NodeHandler.UpdateNodeStatus"},
      {"GET", "/api/nodes/stats", kToken, "NodeHandler.GetNodeStats"},
      {"GET", "/api/nodes/overview", kToken, "NodeHandler.GetNodeOverview"},
      {"GET", "/api/config/categories", kToken, "ConfigHandler.GetConfigCategories"},
      {"GET", "/api/config/templates/:category", kToken, "ConfigHandler.GetConfigTemplate"},
      {"GET", "/api/devices/:id/configs/:category", kToken, "ConfigHandler.GetDeviceConfigs"},
      {"PUT", "/api/devices/:id/configs/:category", kToken, "ConfigHandler.SaveDeviceConfigs"},
      {"POST", "/api/config/validate", kToken, "ConfigHandler.ValidateConfig"},
      {"GET", "/api/devices/:id/config/overview", kToken, "ConfigHandler.GetDeviceConfigOverview"},
      {"GET", "/api/devices/:id/configs/net_state", kToken, "ConfigHandler.GetNetworkConfig"},
      {"PUT", "/api/devices/:id/configs/net_state", kToken, "ConfigHandler.UpdateNetworkConfig"},
      {"GET", "/api/devices/:id/configs/net_setting", kToken, "ConfigHandler.GetNetworkConfig"},
      {"PUT", "/api/devices/:id/configs/net_setting", kToken, "ConfigHandler.UpdateNetworkConfig"},
      {"GET", "/api/devices/:id/configs/security", kToken, "ConfigHandler.GetSecurityConfig"},
      {"PUT", "/api/devices/:id/configs/security", kToken, "ConfigHandler.UpdateSecurityConfig"},
      {"GET", "/api/devices/:id/configs/wireless", kToken, "ConfigHandler.GetWirelessConfig"},
      {"PUT", "/api/devices/:id/configs/wireless", kToken, "ConfigHandler.UpdateWirelessConfig"},
      {"GET", "/api/devices/:id/configs/system", kToken, "ConfigHandler.GetSystemConfig"},
      {"PUT", "/api/devices/:id/configs/system", kToken, "ConfigHandler.UpdateSystemConfig"},
      {"GET", "/api/devices/:id/configs/up_down", kToken, "ConfigHandler.GetUpDownConfig"},
      {"PUT", "/api/devices/:id/configs/up_down", kToken, "ConfigHandler.UpdateUpDownConfig"},
      {"GET", "/api/devices/:id/configs/debug", kToken, "ConfigHandler.GetDebugConfig"},
      {"PUT", "/api/devices/:id/configs/debug", kToken, "ConfigHandler.UpdateDebugConfig"},
      {"GET", "/api/devices/:id/configs/device_type", kToken, "ConfigHandler.GetDeviceTypeConfig"},
      {"PUT", "/api/devices/:id/configs/device_type", kToken, "ConfigHandler.UpdateDeviceTypeConfig"},
      {"GET", "/api/topology", kToken, "TopologyHandler.GetTopology"},
      {"GET", "/api/topology/graph", kToken, "TopologyHandler.GetTopologyGraph"},
      {"GET", "/api/topology/graph/group/:groupId", kToken, "TopologyHandler.GetTopologyGraphByGroup"},
      {"GET", "/api/topology/updates", kToken, "TopologyHandler.SubscribeTopologyUpdates"},
      {"PUT", "/api/topology/nodes/:id/position", kToken, "TopologyHandler.UpdateNodePosition"},
      {"PUT", "/api/topology/nodes/:id/signal", kToken, "TopologyHandler.UpdateNodeSignalStrength"},
      {"PUT", "/api/topology/nodes/:id/snr", kToken, "TopologyHandler.UpdateNodeSNR"},
      {"PUT", "/api/topology/links/:id/signal", kToken, "TopologyHandler.UpdateLinkSignalStrength"},
      {"PUT", "/api/topology/links/:id/snr", kToken, "TopologyHandler.UpdateLinkSNR"},
      {"POST", "/api/topology/nodes", kToken, "TopologyHandler.AddNode"},
      {"POST", "/api/topology/links", kToken, "TopologyHandler.AddLink"},
      {"DELETE", "/api/topology/nodes/:id", kToken, "TopologyHandler.RemoveNode"},
      {"DELETE", "/api/topology/links/:id", kToken, "TopologyHandler.RemoveLink"},
      {"GET", "/api/devices/:id/monitor", kToken, "MonitorHandler.GetMonitorData"},
      {"POST", "/api/devices/:id/monitor", kToken, "MonitorHandler.AddMonitorData"},
      {"GET", "/api/devices/:id/monitor/config", kToken, "MonitorHandler.GetMonitorConfig"},
      {"PUT", "/api/devices/:id/monitor/config", kToken, "MonitorHandler.UpdateMonitorConfig"},
      {"GET", "/api/devices/:id/alerts", kToken, "MonitorHandler.GetAlerts"},
      {"PUT", "/api/alerts/:id/status", kToken, "MonitorHandler.UpdateAlertStatus"},
      {"GET", "/api/devices/monitor/all", kToken, "MonitorHandler.GetAllDevicesMonitorData"},
      {"POST", "/api/groups", kToken, "GroupHandler.CreateGroup"},
      {"GET", "/api/groups", kToken, "GroupHandler.GetGroups"},
      {"GET", "/api/groups/with-device-count", kToken, "GroupHandler.GetGroupsWithDeviceCount"},
      {"GET", "/api/groups/:id", kToken, "GroupHandler.GetGroup"},
      {"GET", "/api/groups/:id/members", kToken, "GroupHandler.GetGroupWithMembers"},
      {"PUT", "/api/groups/:id", kToken, "GroupHandler.UpdateGroup"},
      {"DELETE", "/api/groups/:id", kToken, "GroupHandler.DeleteGroup"},
      {"POST", "/api/groups/:id/members", kToken, "GroupHandler.AddGroupMember"},
      {"DELETE", "/api/groups/:id/members/:deviceId", kToken, "GroupHandler.RemoveGroupMember"},
      {"GET", "/api/groups/:id/available-devices", kToken, "GroupHandler.GetAvailableDevices"},
      {"POST", "/api/radio-quality/monitor/config", kToken, "RadioQualityHandler.CreateOrUpdateMonitorConfig"},
      {"GET", "/api/radio-quality/monitor/:node_id/config", kToken, "RadioQualityHandler.GetMonitorConfig"},
      {"POST", "/api/radio-quality/monitor/:node_id/start", kToken, "RadioQualityHandler.StartMonitoring"},
      {"POST", "/api/radio-quality/monitor/:node_id/stop", kToken, "RadioQualityHandler.StopMonitoring"},
      {"POST", "/api/radio-quality/monitor/:node_id/enable", kToken, "RadioQualityHandler.EnableMonitoring"},
      {"POST", "/api/radio-quality/monitor/:node_id/disable", kToken, "RadioQualityHandler.DisableMonitoring"},
      {"GET", "/api/radio-quality/monitor/:node_id/status", kToken, "RadioQualityHandler.GetMonitoringStatus"},
      {"GET", "/api/radio-quality/monitor/:node_id/reports", kToken, "RadioQualityHandler.GetRecentReports"},
      {"GET", "/api/radio-quality/monitor/:node_id/reports/:target_id", kToken, "RadioQualityHandler.GetReportsByTargetNode"},
      {"GET", "/api/radio-quality/monitor/configs", kToken, "RadioQualityHandler.GetAllMonitorConfigs"},
      {"GET", "/api/alarm-retention", kToken, "AlarmRetentionHandler.GetRetentionConfig"},
      {"PUT", "/api/alarm-retention", kToken, "AlarmRetentionHandler.SetRetentionConfig"},
      {"POST", "/api/alarm-retention/cleanup", kToken, "AlarmRetentionHandler.CleanupExpiredAlarms"},
      {"POST", "/api/alarm-retention/clear", kToken, "AlarmRetentionHandler.ClearAllAlarms"},
  };
  return table;
}

// googletest builds a new fixture object for each test, so each has a TestServer of its own. The
// literal-segment test counts on this when it takes the first device it creates to have id 1.
class RouteList : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can use server_ without
  // asking again whether it started.
  void SetUp() override { ASSERT_TRUE(server_.Start()); }
  // Reads the running server's own router, so the table is compared with what requests are really
  // matched against.
  const std::vector<http::RouteInfo>& Listed() { return server_.server().router().Routes(); }
  TestServer server_;
};

// The identity of a route: "GET /api/devices" and "POST /api/devices" are two keys although the
// path is the same. Middleware and operation stay out of the key, so a wrong one shows up as a
// difference on a known route and not as one missing route plus one extra.
std::string Key(const http::RouteInfo& r) { return r.method + " " + r.path; }

// Checks both directions with one map: the router's routes go in, each table row takes its match
// out, and what remains has no row.
TEST_F(RouteList, EveryRouteOnceAsTheTableSays) {
  // Pins the table itself. If a route and its row were removed together, the two lists would still
  // agree and only this count would fail.
  ASSERT_EQ(Expected().size(), 130u);
  std::map<std::string, http::RouteInfo> listed;
  // emplace leaves the first entry in place and returns false when the key is already there, which
  // is how a route registered twice is noticed. The map alone would hide it.
  for (const http::RouteInfo& r : Listed()) EXPECT_TRUE(listed.emplace(Key(r), r).second) << "twice: " << Key(r);
  for (const http::RouteInfo& want : Expected()) {
    auto it = listed.find(Key(want));
    // Reported without ending the test, so one run names each missing route. The continue is
    // needed because the lines below read through the iterator, which is not valid at end(). A row
    // written twice in the table also lands here, since its first copy has already taken the entry
    // out.
    if (it == listed.end()) {
      ADD_FAILURE() << "missing: " << Key(want);
      continue;
    }
    // These are EXPECTs, so a wrong middleware does not hide a wrong operation on the same route,
    // and the entry is still erased below.
    EXPECT_EQ(it->second.middleware, want.middleware) << Key(want);
    EXPECT_EQ(it->second.operation, want.operation) << Key(want);
    // Erased even when a comparison above failed. Otherwise the same route would be reported again
    // as not in the table.
    listed.erase(it);
  }
  for (const auto& [key, extra] : listed) ADD_FAILURE() << "not in the table: " << key << " " << extra.operation;
}

// A path of the route with sample values for its parameters.
std::string Sample(const std::string& pattern) {
  // The keys keep their ':' or '*', so a literal segment such as "config" cannot be taken for a
  // parameter. The value for :category must differ from the literal siblings under configs/
  // (net_state, security and so on). With "network" the request stays on the :category route,
  // while "security" would reach another operation.
  static const std::map<std::string, std::string> values{
      {":id", "1"},         {":username", "nobody"}, {":type", "network"}, {":category", "network"},
      {":groupId", "1"},    {":deviceId", "1"},      {":node_id", "1"},    {":target_id", "2"},
      {"*filepath", "app.js"}};
  std::string path;
  std::size_t at = 0;
  // Takes one segment per turn, with at on the segment's '/'. For "/api/devices/:id" the pieces
  // are [0,4) "/api", [4,12) "/devices" and [12,16) "/:id", which gives "/api/devices/1". The
  // pattern must begin with '/', as the table's paths do.
  while (at < pattern.size()) {
    // Searching from at + 1 steps over the segment's own slash. From at it would find that slash
    // again, end would equal at, and the loop would not move on.
    std::size_t end = pattern.find('/', at + 1);
    // The last segment has no slash after it and runs to the end of the pattern. For "/" alone
    // this gives end = 1 and the segment "/".
    if (end == std::string::npos) end = pattern.size();
    std::string segment = pattern.substr(at, end - at);  // with its leading '/'
    // Looks the segment up without its slash. A segment holds at least that one character, so
    // substr(1) stays in range and yields an empty string for "/", which is no key.
    auto it = values.find(segment.substr(1));
    // A literal segment is copied with its slash, while a replaced one needs the slash put back
    // because the values have none.
    path += it == values.end() ? segment : "/" + it->second;
    at = end;
  }
  return path;
}

// What the route's own handler answers differs from route to route; what
// none of them answers is the page that every unmatched path gets.
TEST_F(RouteList, EveryApiRouteIsServedByItsOwnOperation) {
  // The token belongs to "routes", while Sample puts "nobody" in for :username. The DELETE row
  // near the top of the table therefore does not name the account whose token the later requests
  // carry.
  const std::string token = testsupport::Register(server_, "routes", "routes-pass-1");
  ASSERT_FALSE(token.empty());
  // Kept as the reference body for the comparison in the loop. Its status is asserted first
  // because an error body here would make that comparison prove nothing.
  const HttpReply page = server_.Request("GET", "/");
  ASSERT_EQ(page.status, 200);
  for (const http::RouteInfo& route : Expected()) {
    // The front-end rows are left out: "/" answers the very page that the loop counts as a
    // failure.
    if (!route.path.starts_with("/api/")) continue;
    // The update stream never ends and the FPGA discovery broadcasts beyond
    // loopback: both have their own tests; here the router must match them.
    const std::string path = Sample(route.path);
    // For these two, Decide is asked for the route without sending a request, so the test neither
    // waits on the stream nor starts the discovery.
    if (route.operation == "TopologyHandler.SubscribeTopologyUpdates" ||
        route.operation == "DeviceHandler.DiscoverFPGA") {
      http::Request request;
      request.method = route.method;
      request.path = path;
      auto decision = server_.server().router().Decide(request);
      // Fatal, because the next line reads through match.
      ASSERT_TRUE(decision.match) << Key(route);
      // A match alone is not enough: it must carry this row's own pattern, not that of a parameter
      // route that also fits the path.
      EXPECT_EQ(decision.match->route->path, route.path);
      continue;
    }
    // Methods other than GET send an empty JSON object, so their handlers get a body that parses
    // but holds no fields. Many may well answer with an error, and the checks below accept that.
    const HttpReply r = server_.Request(route.method, path, route.method == "GET" ? "" : "{}",
                                        {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}});
    // Zero is no HTTP status, so the client's error text is printed with it.
    EXPECT_NE(r.status, 0) << Key(route) << ": " << r.error;
    // Written as EXPECT_FALSE on a comparison because EXPECT_NE would print both bodies in full on
    // failure.
    EXPECT_FALSE(r.body == page.body) << Key(route) << " answered the page";
  }
}

TEST_F(RouteList, WithoutATokenOnlyTheOpenRoutesRun) {
  // Registers the very name that Sample uses for :username, so DELETE /api/auth/users/nobody is
  // aimed at an account that exists. The login at the end can then tell whether the deletion ran.
  ASSERT_FALSE(testsupport::Register(server_, "nobody", "nobody-pass-1").empty());
  for (const http::RouteInfo& route : Expected()) {
    // Which routes need a token is read from the table, so a new protected row is covered here
    // without a change to this test.
    if (!route.path.starts_with("/api/") || route.middleware.empty()) continue;
    // No Authorization header goes out. The update stream and the FPGA discovery are not excepted
    // here, because the expected 401 has to come before their handlers run.
    const HttpReply r = server_.Request(route.method, Sample(route.path), "{}");
    EXPECT_EQ(r.status, 401) << Key(route);
  }
  // Register, login and the adapter's routes ask for none.
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/api/adapter/health"}, {"GET", "/api/adapter/operations"}}) {
    EXPECT_EQ(server_.Request(method, path).status, 200) << path;
  }
  // The refused deletion deleted nothing.
  const HttpReply login =
      server_.Request("POST", "/api/auth/login", R"({"username":"nobody","password":"nobody-pass-1"})",
                      {{"Content-Type", "application/json"}});
  // A login with the original password works only while the account is still there.
  EXPECT_EQ(login.status, 200) << login.body;
}

// A literal segment wins over a parameter in its place; below it the
// parameter's route takes the literal as its value.
TEST_F(RouteList, LiteralSegmentsAndTheirFallbacks) {
  const std::string token = testsupport::Register(server_, "literal", "literal-pass-1");
  const testsupport::HeaderList auth{{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}};
  // This is the first device in a fresh server, and the requests below address it as id 1 without
  // reading the id from the reply.
  const HttpReply created = server_.Request(
      "POST", "/api/devices",
      R"({"node_id":"lit","name":"lit","type":"master","board_type":"board_2.0_mesh","ip":"127.0.0.1"})", auth);
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string id = "1";
  // The body is matched by a part of it, so cases with changing content can ask for "{" alone,
  // meaning that some JSON object came back.
  struct Case {
    std::string path;
    long status;
    std::string body_part;
  };
  // The cases come in pairs around one literal. "/api/devices/stats" has its own route, but
  // "stats/logs" fits only /api/devices/:id/logs, so "stats" arrives as the id and is refused with
  // 400. In the same way "monitor/configs" lists the configurations, while
  // "monitor/configs/status" takes "configs" as the node_id. Under configs/, "security" has its
  // own route and "network" falls to :category, whose operation answers 500 for a category it does
  // not know.
  const std::vector<Case> cases{
      {"/api/devices/stats/logs", 400, R"({"error":"Invalid device ID"})"},
      {"/api/devices/stats", 200, "{"},
      {"/api/devices/" + id + "/configs/network", 500, R"({"error":"unknown config category: network"})"},
      {"/api/devices/" + id + "/configs/security", 200, "{"},
      {"/api/radio-quality/monitor/configs", 200, R"({"configs":null,"count":0})"},
      {"/api/radio-quality/monitor/configs/status", 400, R"({"error":"Invalid node_id"})"},
  };
  for (const Case& c : cases) {
    const HttpReply r = server_.Request("GET", c.path, "", auth);
    // The status tells the two routes of a pair apart even where the expected body part is only
    // "{".
    EXPECT_EQ(r.status, c.status) << c.path << ": " << r.body;
    EXPECT_NE(r.body.find(c.body_part), std::string::npos) << c.path << ": " << r.body;
  }
}

}  // namespace
