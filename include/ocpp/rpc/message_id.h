// Message ids of the station's CALLs: random (version 4) UUIDs in their 36-character text form.
//
// Lock: none; the random source is the utility library's.
#pragma once

#include <string>

namespace ocpp::rpc {

std::string newMessageId();

// Whether text is a version 4 UUID in lower-case text form.
bool isUuidV4(const std::string& text);

}  // namespace ocpp::rpc
