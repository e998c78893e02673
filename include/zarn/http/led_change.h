// The one lock that orders every change of the LED strip manager's configuration, whether it
// comes from the REST API or from the cloud link. A change reads the whole configuration, edits a
// copy and hands the whole copy back; two such changes running at once would each hand back a
// configuration without the other's edit, so every read-edit-write (the common settings, the
// night-mode keys, strips, zones) runs under ledChangeMutex from its read to its write.
//
// Lock: ledChangeMutex (stl::Mutex "ledChange", not recursive) is taken first: before
// cpChangeMutex (zarn/http/cp_change.h, for a zone's charge-point assignment),
// energymeterChangeMutex and the managers' own locks, and nothing those call takes it.
#pragma once

#include "stl/mutex.h"

namespace zarn::http {

stl::Mutex& ledChangeMutex();

}  // namespace zarn::http
