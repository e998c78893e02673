// The Modbus TCP server's endpoints: POST /modbus/start, POST /modbus/stop and GET /modbus/status
// act on the station's server directly (a stop here ends no sessions, and the stored "enabled"
// flag is neither read nor changed), and GET /protocols/modbus_tcp/registers publishes the
// register map the server serves, as JSON or (?format=md / markdown) as a Markdown document.
//
// Lock: none of its own; the server and the charge-point registry take theirs.
#pragma once

#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "zarn/http/router.h"
#include "zarn/modbus/modbus_register_map.h"
#include "zarn/modbus/modbus_tcp_service.h"

namespace zarn::http {

void handleModbusStart(const httplib::Request& request, httplib::Response& response);
void handleModbusStop(const httplib::Request& request, httplib::Response& response);
void handleModbusStatus(const httplib::Request& request, httplib::Response& response);
void handleModbusRegistersGet(const httplib::Request& request, httplib::Response& response);

// One register of the map as published.
nlohmann::json modbusDescToJson(const modbus::RegisterDescriptor& row);
// The map of `server` with the charge points that hold blocks now.
nlohmann::json buildModbusRegisterJson(const modbus::ModbusTCPService& server);
std::string buildModbusRegisterMarkdown(const modbus::ModbusTCPService& server);

void registerModbusRoutes(Router& router);

}  // namespace zarn::http
