// AdapterHandler: the three routes of /api/adapter, outside the token
// check (the API key travels inside the message).
#pragma once

#include <memory>

#include "http/context.h"
#include "service/adapter/adapter_service.h"

namespace handler {

struct AdapterHandler {
  std::shared_ptr<service::AdapterService> adapterService;

  void ProcessMessage(http::Context& c);
  void GetHealth(http::Context& c);
  void GetSupportedOperations(http::Context& c);
};

std::shared_ptr<AdapterHandler> NewAdapterHandler(std::shared_ptr<service::AdapterService> adapterService);

// The message in a body; the error is the decoder's text.
core::Result<service::AdapterMessage> DecodeAdapterMessage(std::string_view body);

}  // namespace handler
