// The AT command wire transport: three wire variants chosen by board family
// (service/board_family.h, whose family tests the transport's callers share),
// and reply normalisation.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "service/board_family.h"

namespace core {
class WorkerPool;
}

namespace service {

// What the command service hands to the transport.
struct ATCommandRequest {
  std::string Command;
  core::json::Value Params;  // the named command's parameters, null for raw commands
  int Timeout = 30;          // whole seconds
};

// Sends one command line to the device at `ip` by the variant its board type
// selects and returns the reply text. An address that fails the device
// address check is never contacted ("invalid device address: %s").
core::Result<std::string> sendHTTPRequestToDevice(std::string_view ip, std::string_view board_type,
                                                  const ATCommandRequest& request);

// The same without a thread waiting on the network for the 2.0 boards'
// JSON variant: `done` runs on `pool` when the exchange ends (at once on
// the calling thread for an invalid address). The form variants run the
// blocking send on `pool`.
using ReplyDone = std::function<void(core::Result<std::string>)>;
void sendHTTPRequestToDeviceAsync(std::string_view ip, std::string_view board_type, ATCommandRequest request,
                                  ReplyDone done, core::WorkerPool& pool);

// The one-field form through an HTTP client, with the raw TCP form as the
// fallback when the reply header is malformed.
core::Result<std::string> sendATCommandStandard(std::string_view ip, std::string_view command,
                                                int timeout_seconds);
// The hand-built form post over TCP: the trimmed reply body.
core::Result<std::string> sendATCommandRawTCP(std::string_view ip, int port, std::string_view path,
                                              std::string_view body, int timeout_seconds);

// Normalises a form-variant reply; never fails.
std::string parseATResponse(std::string_view command, std::string_view reply);
// True for the HTTP client's failure on a malformed reply header.
bool isMimeHeaderError(const core::Error* error);

// The single form field the 1.0 star boards take for a command.
std::pair<std::string, std::string> RawTCPFormField(std::string_view command);
// The JSON variant's body, the command escaped as a JSON string.
std::string JsonVariantBody(std::string_view command);

}  // namespace service
