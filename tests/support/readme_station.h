// The station of the README, on which the route reference's replies were taken: the firmware on
// its embedded default with the two simulated charge points that scripts/run.sh adds on a first
// run (one AC charge point on three phases, one DC charge point), their automatic scenario on,
// so that vehicles arrive, charge and leave by themselves.
#pragma once

#include <cstdint>
#include <vector>

namespace zarn::test {

// Adds the two charge points through the REST API of the firmware on 127.0.0.1:port, as
// scripts/run.sh does; their internal ids (fewer when a request failed, which fails the test).
std::vector<uint32_t> addReadmeChargePoints(uint16_t port);

}  // namespace zarn::test
