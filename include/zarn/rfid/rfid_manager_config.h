// The "rfid" configuration section: the card-reader entries, the authorization and DESFire
// settings and where TWN4 firmware images come from; and the manager's status records.
//
// "rfid": {"rfid_authorization_enabled": bool, "readers_config": [entry, ...],
//          "desfire_enabled": bool, "desfire_app_id": text, "desfire_key_number": n,
//          "twn4_firmware": {"host": text, "sha256": text, "curl_path": text}}
// entry:  {"manufacturer", "model", "communication", "enable", "speaker_volume", "rs485_id",
//          "rs485_channel_id", "serial", "internal_id", "sync_version"}
//
// Lock: none; values guarded by the RFID manager's lock while they are the manager's.
#pragma once

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "drivers/rfid/elatec_firmware_updater.h"
#include "drivers/rfid/rfid_reader_base.h"
#include "stl/error.h"
#include "stl/parameter.h"
#include "stl/string.h"
#include "zarn/cp/internal_id.h"

namespace zarn::rfid {

// One configured card reader. Every field is a stl::Parameter, so a read tells what changed.
class RFIDConfig {
public:
    nlohmann::json serialize() const;
    // ParserError (83) for anything but an object. Every key is optional and taken only when its
    // JSON type fits; "internal_id" also as a decimal text.
    stl::ErrorE deserialize(const nlohmann::json& json);
    // The eight fields that decide which reader is driven how are all equal.
    bool sameReader(const RFIDConfig& other) const;

    stl::Parameter<stl::driver::rfid::ManufacturerE> manufacturer;
    stl::Parameter<stl::driver::rfid::ModelE> model;
    stl::Parameter<stl::driver::rfid::ConnectionTypeE> communication;
    stl::Parameter<bool> enable{true};
    stl::Parameter<uint32_t> speaker_volume{100U};                  // TWN4 beeper, 0 to 100
    stl::Parameter<uint32_t> rs485_id;                              // Netronix bus address (its low 8 bits)
    stl::Parameter<uint32_t> rs485_channel_id{1U};                  // kept and reported; readers use channel 1
    stl::Parameter<stl::String> serial{stl::String("/dev/ttyS0")};  // TWN4 serial device
    stl::Parameter<cp::InternalId> internal_id;
    stl::Parameter<uint64_t> sync_version;
};

// Where TWN4 firmware images are downloaded from and how a download is checked.
struct RFIDFirmwareConfig {
    stl::String host;       // firmware server; empty: only local images are flashed
    stl::String sha256;     // digest a downloaded image must have
    stl::String curl_path;  // the download program; empty: "curl" on PATH

    nlohmann::json serialize() const;
    // Takes the three keys when they are strings.
    void deserialize(const nlohmann::json& json);
};

class RFIDManagerConfig {
public:
    nlohmann::json serialize() const;
    // ParserError (83) for anything but an object, and at the first reader entry that is not
    // an object (the entries read so far stay; the keys after "readers_config" are not read).
    stl::ErrorE deserialize(const nlohmann::json& json);

    bool rfid_authorization_enabled = true;
    std::vector<RFIDConfig> readers_config;
    bool desfire_enabled = false;
    stl::String desfire_app_id{"F53901"};
    uint8_t desfire_key_number = 0;
    RFIDFirmwareConfig twn4_firmware;
};

// One created reader's status.
struct RFIDStatus {
    cp::InternalId internal_id;
    stl::driver::rfid::RFIDConnectionStateE connection_state = stl::driver::rfid::RFIDConnectionStateE::Offline;

    // {"internal_id": n, "connection_state": n}
    nlohmann::json serialize() const;
};

struct RFIDManagerStatus {
    bool rfid_authorization_enabled = true;
    std::vector<RFIDStatus> rfid_status_list;

    // {"rfid_authorization_enabled": bool, "rfid_status_list": [...]}
    nlohmann::json serialize() const;
};

}  // namespace zarn::rfid
