// Builds the OCPP INI document afresh from the OCPP settings object (the "protocols"."ocpp"
// object with its version subsection copied over it), the station's identity and the number of
// registered charge points. One builder serves both versions; only the database and schema paths
// and the secret each version reads differ. The document lives in memory only.
//
// Lock: none of its own. buildIniFromJson(settings, isOcpp16) takes the device manager's and
// the charge-point registry's locks, one after the other, for their snapshots.
#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "ocpp/helpers/ini_file.h"

// What the builder reads of the station.
struct OcppStationData {
    std::string operatorName;     // the device configuration's operator name
    std::string model;            // the device model's text
    std::string serialNumber;     // the device serial number
    std::string firmwareVersion;  // "major.minor.revision"
    size_t chargePointCount = 0;  // registered charge points
};

// The station data from the device manager and the charge-point registry.
OcppStationData readOcppStationData();

ocpp::helpers::IniFile buildIniFromJson(const nlohmann::json& settings, bool isOcpp16, const OcppStationData& station);
ocpp::helpers::IniFile buildIniFromJson(const nlohmann::json& settings, bool isOcpp16);
