#include "zarn/http/modbus_endpoints.h"

#include <cstdio>
#include <vector>

#include "zarn/cp/general_cp_manager.h"
#include "zarn/http/http_utils.h"

namespace zarn::http {

namespace {

nlohmann::json success(bool ok, const char* message)
{
    return {{"success", ok}, {"message", message}};
}

// The charge points holding a block now: index, id, flow and block base. A charge point whose
// status cannot be read is left out but keeps its place.
struct Connector {
    size_t index;
    uint32_t id;
    bool dc;
    uint32_t base;
};

std::vector<Connector> activeConnectors()
{
    cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
    const std::vector<cp::InternalId> ids = registry.getIds();
    std::vector<Connector> connectors;
    for (size_t i = 0; i < ids.size() && i < modbus::kMaxEvseBlocks; ++i) {
        cp::general::GeneralStatus status;
        if (registry.userGetStatus(ids[i], status) != stl::ErrorE::Ok) {
            continue;
        }
        connectors.push_back(Connector{i, ids[i].value(), status.current_flow.get() == cp::common::CurrentFlowE::DC,
                                       static_cast<uint32_t>(modbus::kEvseBaseAddr + modbus::kEvseSegmentSz * i)});
    }
    return connectors;
}

std::string hex(unsigned long value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%lx", value);
    return text;
}

void markdownRows(std::string& out, const modbus::RegisterDescriptor* rows, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const modbus::RegisterDescriptor& row = rows[i];
        out += "| " + std::to_string(row.address) + " | 0x" + hex(row.address) + " | " + std::to_string(row.words) +
               " | " + (row.holding != 0 ? "holding" : "input") + " | " + ((row.writable & 1U) != 0 ? "RW" : "RO") +
               " | " + modbus::dataTypeToString(row.type) + " | `" + row.name + "` | " + (row.unit ? row.unit : "") +
               " | " + (row.description ? row.description : "") + " |\n";
    }
}

}  // namespace

void handleModbusStart(const httplib::Request& request, httplib::Response& response)
{
    serveJson(request, response, __LINE__, [&](nlohmann::json& reply) {
        try {
            modbus::ModbusTCPService& server = modbus::ModbusTCPService::instance();
            if (server.running()) {
                reply = success(true, "Modbus TCP service is already running");
            } else if (server.start()) {
                reply = success(true, "Modbus TCP service started");
            } else {
                reply = success(false, "Failed to start Modbus TCP service");
                response.status = 500;
            }
        } catch (...) {
            reply = success(false, "Exception while starting Modbus TCP service");
            response.status = 500;
        }
    });
}

void handleModbusStop(const httplib::Request& request, httplib::Response& response)
{
    serveJson(request, response, __LINE__, [&](nlohmann::json& reply) {
        try {
            modbus::ModbusTCPService& server = modbus::ModbusTCPService::instance();
            if (server.running()) {
                server.stop();
                reply = success(true, "Modbus TCP service stopped");
            } else {
                reply = success(true, "Modbus TCP service is not running");
            }
        } catch (...) {
            reply = success(false, "Exception while stopping Modbus TCP service");
            response.status = 500;
        }
    });
}

void handleModbusStatus(const httplib::Request& request, httplib::Response& response)
{
    serveJson(request, response, __LINE__, [&](nlohmann::json& reply) {
        try {
            reply = {{"running", modbus::ModbusTCPService::instance().running()}};
        } catch (...) {
            reply = {{"running", false}};
        }
    });
}

nlohmann::json modbusDescToJson(const modbus::RegisterDescriptor& row)
{
    nlohmann::json entry = {{"name", row.name},
                            {"address", row.address},
                            {"width", row.words},
                            {"kind", row.holding != 0 ? "holding" : "input"},
                            {"writable", (row.writable & 1U) != 0},
                            {"data_type", modbus::dataTypeToString(row.type)},
                            {"unit", row.unit ? row.unit : ""},
                            {"description", row.description ? row.description : ""}};
    const std::string values = modbus::registerEnumText(row);
    if (!values.empty()) {
        entry["enum_values"] = values;
    }
    return entry;
}

nlohmann::json buildModbusRegisterJson(const modbus::ModbusTCPService& server)
{
    nlohmann::json device = nlohmann::json::array();
    for (const modbus::RegisterDescriptor& row : modbus::kDeviceRegisters) {
        device.push_back(modbusDescToJson(row));
    }
    nlohmann::json evse = nlohmann::json::array();
    for (const modbus::RegisterDescriptor& row : modbus::kEvseRegisters) {
        evse.push_back(modbusDescToJson(row));
    }
    nlohmann::json connectors = nlohmann::json::array();
    for (const Connector& c : activeConnectors()) {
        connectors.push_back({{"index", c.index},
                              {"internal_id", c.id},
                              {"current_flow", c.dc ? "dc" : "ac"},
                              {"base_address", c.base}});
    }
    return {{"server",
             {{"ip", server.address().c_str()},
              {"port", server.port()},
              {"running", server.running()},
              {"enabled", server.enabled()},
              {"unit_id", 0}}},
            {"blocks",
             {{"device", {{"base", modbus::kDeviceBaseAddr}, {"registers", std::move(device)}}},
              {"per_connector",
               {{"base", modbus::kEvseBaseAddr},
                {"segment_size", modbus::kEvseSegmentSz},
                {"registers", std::move(evse)}}}}},
            {"connectors", std::move(connectors)}};
}

std::string buildModbusRegisterMarkdown(const modbus::ModbusTCPService& server)
{
    static const char* const kAlign = "|---:|---|---:|---|---|---|---|---|---|\n";
    std::string out = "# Modbus TCP register map\n\n";
    out +=
        "Generated live by the firmware. Snapshot anytime with "
        "`curl http://<device>:25430/protocols/modbus_tcp/registers?format=markdown`.\n\n";
    out += std::string("Server: `") + server.address().c_str() + ":" + std::to_string(server.port()) +
           "` (unit id 0, " + (server.running() ? "running" : "stopped") + ")\n\n";
    out += "## Device block (base 0x" + hex(modbus::kDeviceBaseAddr) + ")\n\n";
    out += "| Addr (dec) | Addr (hex) | W | Kind | RW | Type | Name | Unit | Description |\n";
    out += kAlign;
    markdownRows(out, modbus::kDeviceRegisters, modbus::kDeviceRegisterCount);
    out += "\n## Per-connector block (base 0x" + hex(modbus::kEvseBaseAddr) + ", segment size 0x" +
           hex(modbus::kEvseSegmentSz) + ")\n\n";
    out += "Addresses below are **offsets** from `base + segment_size * connector_index`.\n\n";
    out += "| Offset (dec) | Offset (hex) | W | Kind | RW | Type | Name | Unit | Description |\n";
    out += kAlign;
    markdownRows(out, modbus::kEvseRegisters, modbus::kEvseRegisterCount);
    out += "\n## Active connectors\n\n| Index | Internal ID | Flow | Base address |\n|---:|---:|---|---|\n";
    for (const Connector& c : activeConnectors()) {
        out += "| " + std::to_string(c.index) + " | " + std::to_string(c.id) + " | " + (c.dc ? "DC" : "AC") + " | 0x" +
               hex(c.base) + " |\n";
    }
    out += "\n";
    return out;
}

void handleModbusRegistersGet(const httplib::Request& request, httplib::Response& response)
{
    const std::string format = request.has_param("format") ? request.get_param_value("format") : std::string();
    if (format == "markdown" || format == "md") {
        printRequest(request);
        response.set_content(buildModbusRegisterMarkdown(modbus::ModbusTCPService::instance()),
                             "text/markdown; charset=utf-8");
        printRequestEnd(request);
        return;
    }
    printRequest(request);
    try {
        response.set_content(buildModbusRegisterJson(modbus::ModbusTCPService::instance()).dump(2), "application/json");
    } catch (const std::exception& error) {
        LOG_ERROR("Exception caught on line {}: {}", __LINE__, error.what());
        response.status = 500;
        setJsonReply(response, statusReply("general_error"));
    } catch (...) {
        LOG_ERROR("HTTP service error [{}] Unknown exception", __LINE__);
        response.status = 500;
        setJsonReply(response, statusReply("general_error"));
    }
    printRequestEnd(request);
}

void registerModbusRoutes(Router& router)
{
    router.add(MethodE::Post, "/modbus/start", handleModbusStart);
    router.add(MethodE::Post, "/modbus/stop", handleModbusStop);
    router.add(MethodE::Get, "/modbus/status", handleModbusStatus);
    router.add(MethodE::Get, "/protocols/modbus_tcp/registers", handleModbusRegistersGet);
}

}  // namespace zarn::http
