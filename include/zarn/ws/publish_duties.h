// The station's slow periodic work that rides on the duty passes of the local WebSocket server's
// publish worker: the device manager's checks, the time-window and automatic-authorization pass
// of the charge-point registry, the paired energy meters' resume check, and the detection and
// config-mode switch of USB card readers found in keyboard mode.
//
// Lock: none of its own. Each step takes the locks of the manager it calls, one after another;
// they are called with no lock held (never the local WebSocket server's).
#pragma once

namespace zarn::ws {

// The device checks and the authorization pass; skipped while the device manager shuts down, so
// that nothing is authorized again during the stop.
void runDeviceDuties();
// One USB card-reader detection pass and, for a reader found in keyboard mode, the switch.
void runCardReaderDuties();

}  // namespace zarn::ws
