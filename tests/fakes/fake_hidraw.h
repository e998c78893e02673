// A stand-in for the hidraw node of a TWN4 reader: records every feature report the flasher
// sends (the node, the bytes and the flasher's state at that moment) instead of writing to a
// device, and answers with the result the test sets (errno 13 for a failure).
//
// Lock: none; the flasher calls it from the thread that runs its scan.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drivers/rfid/elatec_hid_flasher.h"

namespace zarn::test {

class FakeHidraw final : public stl::driver::rfid::IHidrawDevice {
public:
    ResultE sendFeatureReport(const std::string& node, const std::vector<uint8_t>& report, int& error) override
    {
        nodes.push_back(node);
        reports.push_back(report);
        stateWhileSending.push_back(stl::driver::rfid::ElatecHidFlasher::instance().status().state);
        error = result == ResultE::Ok ? 0 : 13;
        return result;
    }

    ResultE result = ResultE::Ok;
    std::vector<std::string> nodes;
    std::vector<std::vector<uint8_t>> reports;
    std::vector<stl::driver::rfid::ElatecHidFlashStateE> stateWhileSending;
};

}  // namespace zarn::test
