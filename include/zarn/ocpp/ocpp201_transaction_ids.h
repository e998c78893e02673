// The station-made transaction ids of the OCPP 2.0.1 service: "<unix seconds>-<evse>", the whole
// seconds of the system clock at the start and the EVSE id. A second transaction on the same
// EVSE within the same second would repeat an id the CSMS already bills, so repeats get "-2",
// "-3", ... appended.
//
// Lock: none; the service's worker alone makes ids.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace zarn {

class Ocpp201TransactionIds {
public:
    // The id of a transaction starting on `evseId` at `unixSeconds`.
    std::string make(int evseId, int64_t unixSeconds);

private:
    struct Last {
        int64_t second = 0;
        unsigned int count = 0;  // ids made in that second
    };
    std::map<int, Last> m_last;  // one entry per EVSE that ever started a transaction
};

}  // namespace zarn
