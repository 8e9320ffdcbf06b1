// The point-to-multipoint refresh. Nothing is measured yet: the graph
// draws what the cache already holds.
#include "service/topology/topology_service.h"

namespace service {

core::Status TopologyService::RefreshTopologyData(const std::vector<model::Device>&) { return {}; }

}  // namespace service
