// The one lock that orders every change of one time window, whether it comes from the REST API or
// from the cloud link. An edit looks the window up and builds the stored one from it, a delete
// looks it up before it removes it; a change landing between the look-up and the write would be
// written over by the edit's copy, or a deleted window edited and answered as done, so each edit
// and delete runs under timerChangeMutex from its look-up to its write.
//
// Lock: timerChangeMutex (stl::Mutex "timerChange", not recursive) is taken before the time-window
// manager's lock and the database's; nothing those call takes it.
#pragma once

#include "stl/mutex.h"

namespace zarn::http {

stl::Mutex& timerChangeMutex();

}  // namespace zarn::http
