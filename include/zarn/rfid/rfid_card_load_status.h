// The state of card learning: the station captures the UID of the next card read so that a
// client can add it to the whitelist.
//
// Lock: none; a plain value guarded by the RFID manager's lock while it is the manager's.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "stl/string.h"
#include "stl/timer.h"

namespace zarn::rfid {

enum class RFIDCardLoadStatusE : uint32_t {
    None = 0,
    InProgress = 1,
    Successful = 2,
    Failed = 3,
    Timeout = 4,
    Canceled = 5,
};

// "none", "in_progress", "successful", "failed", "timeout", "canceled"; "unknown" otherwise.
const char* rfidCardLoadStatusToString(RFIDCardLoadStatusE status);

// A copy of the learning state.
struct RFIDCardLoadStatus {
    static constexpr long kLearnTimeoutMs = 20000;  // how long learning waits for a card

    RFIDCardLoadStatusE status = RFIDCardLoadStatusE::None;
    stl::String uid;
    stl::timer::Countdown countdown{stl::time::Millis(kLearnTimeoutMs)};

    // {"status": text, "uid": the learned uid when successful else "", "remaining_time_sec": n}
    nlohmann::json serialize() const;
};

}  // namespace zarn::rfid
