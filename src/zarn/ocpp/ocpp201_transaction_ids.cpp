#include "zarn/ocpp/ocpp201_transaction_ids.h"

namespace zarn {

std::string Ocpp201TransactionIds::make(int evseId, int64_t unixSeconds)
{
    Last& last = m_last[evseId];
    if (last.count == 0 || last.second != unixSeconds) {
        last.second = unixSeconds;
        last.count = 0;
    }
    ++last.count;
    std::string id = std::to_string(unixSeconds) + "-" + std::to_string(evseId);
    if (last.count > 1) {
        id += "-" + std::to_string(last.count);
    }
    return id;
}

}  // namespace zarn
