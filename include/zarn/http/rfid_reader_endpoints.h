// The card-reader endpoints of the REST API:
//   GET  /rfid/reader/support-list   the fixed catalogue of reader makers and models
//   GET  /rfid/reader/list           {"readers": [...]} with each reader's live connection state
//   POST /rfid/reader/add            a reader -> {"internal_id", "success"}
//   POST /rfid/reader/edit           {"internal_id", ...} (or ?internal_id=n) -> {"message","success"}
//   POST /rfid/reader/remove         {"internal_id"} -> {"success"}
//   POST /rfid/reader/flash-firmware {"internal_id"}: writes the target firmware into a TWN4 reader
//   POST /rfid/simulator/scan        {"uid", "reader_internal_id"}: a card shown to a virtual reader
//   POST /rfid/simulator/state       {"reader_internal_id", "state"}: "online" or offline
//   GET  /rfid/config, POST /rfid/config   the whole "rfid" configuration document
//   GET  /rfid/status                the authorization flag and the created readers' states
// Reader drivers and configurations are matched by the configuration's internal id, never by
// position. Every change is made on a copy of the RFID manager's configuration and handed back
// whole; a change whose configuration file cannot be saved answers 500 with
// {"error":"Failed to save config","status":"general_error","success":false} (the new
// configuration is in force until the next start).
//
// Serial paths: a reader's serial device must be one that zarn::paths::isAllowedSerialDevice
// accepts ("/dev/ttyAMA", "/dev/ttyS", "/dev/ttyUSB" or "/dev/ttyACM" followed by digits, plus the
// prefix a development machine or a test sets in code); any other path is refused with 400
// invalid_arguments.
//
// The download settings of reader firmware ("twn4_firmware" of the "rfid" section: server,
// digest and download program) are not part of the REST document: GET does not show them and
// POST keeps them as they are.
//
// Lock: s_changeLock (stl::Mutex "rfid_reader_endpoints") serialises the configuration changes of
// these endpoints from the copy to the save, so that two concurrent changes never lose one. It is
// taken first; inside it the RFID manager's locks, the device manager's, the database's and the
// configuration manager's locks are taken through their operations. The flash, scan and state
// routes do not take it.
#pragma once

#include <string>

#include <httplib.h>

#include "zarn/http/router.h"

namespace zarn::http {

class RFIDReaderEndpoints {
public:
    // The firmware version written by the flash route.
    static constexpr const char* kTargetFirmwareVersion = "2.0.0";

    static void handleRFIDReaderSupportList(const httplib::Request& request, httplib::Response& response);
    static void handleRFIDReaderAdd(const httplib::Request& request, httplib::Response& response);
    static void handleRFIDReaderEdit(const httplib::Request& request, httplib::Response& response);
    static void handleRFIDReaderListGet(const httplib::Request& request, httplib::Response& response);
    static void handleRFIDReaderRemove(const httplib::Request& request, httplib::Response& response);
    static void handleRFIDReaderFlashFirmware(const httplib::Request& request, httplib::Response& response);
    static void handleRFIDSimulatorScan(const httplib::Request& request, httplib::Response& response);
    static void handleRFIDSimulatorState(const httplib::Request& request, httplib::Response& response);
    static void handleRFIDConfigGet(const httplib::Request& request, httplib::Response& response);
    static void handleRFIDConfigSet(const httplib::Request& request, httplib::Response& response);
    static void handleRFIDStatusGet(const httplib::Request& request, httplib::Response& response);
};

// Registers the reader routes and the RFID configuration and status routes.
void registerRFIDReaderRoutes(Router& router);

}  // namespace zarn::http
