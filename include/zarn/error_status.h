// The status text of a result code, shared by the REST replies of the device endpoints and the
// cloud link's command replies, so that both speak the same words for the same failure.
//
// Lock: none; a pure function.
#pragma once

#include "stl/error.h"

// "ok", "invalid_arguments", "resource_not_found", "device_offline", ... and "general_error" for
// every code without a text of its own. Never null.
const char* errorToStatusString(stl::ErrorE code);
