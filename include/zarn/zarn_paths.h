// Where the station's persistent files live outside the working directory: everything below the
// data root ("/data" on the station: logs, identity and certificates). The root can be pointed
// elsewhere (a test's temporary folder, a development machine) before the services start.
//
// Which serial devices a card reader may be configured on: "/dev/ttyAMA", "/dev/ttyS",
// "/dev/ttyUSB" or "/dev/ttyACM" followed by digits. A development machine or a test that drives
// a reader emulator on a pseudo-terminal sets one more accepted prefix in code (for example
// "/dev/pts/"); a station has none.
//
// Lock: the root, the media folder and the extra prefix are stl::Atomic values (each its own leaf mutex, held only
// while the text is copied); no other lock is taken by these functions, so they may be called
// while holding any lock.
#pragma once

#include <string>

namespace zarn::paths {

// The data root of a station.
inline constexpr const char* kDefaultDataRoot = "/data";
// The audit log's folder, relative to the data root.
inline constexpr const char* kAuditLogSubdir = "logs/audit";

// The current data root, without a trailing '/'.
std::string dataRoot();
// Replaces the data root; an empty text restores "/data". Trailing '/' characters are dropped.
void setDataRoot(const std::string& root);
void resetDataRoot();

// `relative` below the data root ("logs/audit" gives "/data/logs/audit"); leading '/'
// characters of `relative` are ignored, so the result always stays below the root's text.
std::string underDataRoot(const std::string& relative);

// The folder of the audit log: <data root>/logs/audit.
std::string auditLogDir();

// The flat folder of the media files that sync sessions send and receive; like the data root it
// can be pointed elsewhere before the services start (an empty text restores the default).
inline constexpr const char* kDefaultMediaDir = "/home/device-manager";
std::string mediaDir();
void setMediaDir(const std::string& dir);
void resetMediaDir();

// Whether a reader may be configured on the serial device `path` (see above).
bool isAllowedSerialDevice(const std::string& path);
// One more accepted serial-device prefix (followed by digits); an empty text accepts none.
void setExtraSerialPrefix(const std::string& prefix);
void resetExtraSerialPrefix();

}  // namespace zarn::paths
