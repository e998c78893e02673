// The one lock that orders every change of the station's energy-meter list made through the REST
// API. A change reads the manager's list, edits a copy and hands the whole list back; two such
// changes running at once would each hand back a list without the other's edit, so every
// read-edit-write of the list (meter configuration set, add, remove, and the LED zone
// assignment of meters) runs under energymeterChangeMutex from its read to its write.
//
// Lock: energymeterChangeMutex (stl::Mutex "energymeterChange", not recursive) is taken before
// the energy-meter manager's locks, the device manager's lock and the configuration manager's
// lock; nothing those call takes it. It is held across the manager's set and the device
// configuration change that names the main meter, which both run without any other lock of the
// caller held.
#pragma once

#include "stl/mutex.h"

namespace zarn::http {

stl::Mutex& energymeterChangeMutex();

}  // namespace zarn::http
