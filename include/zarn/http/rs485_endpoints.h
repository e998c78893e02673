// The RS-485 channel endpoints: list the channels, add, edit and remove channels 1 to 15 at run
// time, and list the serial devices of the board. A channel's port must be a serial device the
// station accepts (the card readers' rule); a channel with attached devices is neither edited nor
// removed; a failed edit restarts the channel on its previous settings. Every change is saved
// through the RS-485 service's entry writer, which keeps the entries of channels that do not run.
//
// Lock: none of its own; the channel registry guards itself, the configuration manager's lock is
// taken by the entry writer after the registry's is released.
#pragma once

#include <cstdint>
#include <string>

#include <httplib.h>

#include "zarn/http/router.h"

namespace zarn::http {

// "even" 2, "odd" 1, any other text 0 (none); exact and case-sensitive.
uint32_t parseParityString(const std::string& text);

void handleRS485ChannelList(const httplib::Request& request, httplib::Response& response);
void handleRS485ChannelAdd(const httplib::Request& request, httplib::Response& response);
void handleRS485ChannelEdit(const httplib::Request& request, httplib::Response& response);
void handleRS485ChannelRemove(const httplib::Request& request, httplib::Response& response);
void handleRS485SerialPorts(const httplib::Request& request, httplib::Response& response);

void registerRS485Routes(Router& router);

}  // namespace zarn::http
