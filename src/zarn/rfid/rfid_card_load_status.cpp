#include "zarn/rfid/rfid_card_load_status.h"

namespace zarn::rfid {

const char* rfidCardLoadStatusToString(RFIDCardLoadStatusE status)
{
    switch (status) {
    case RFIDCardLoadStatusE::None:
        return "none";
    case RFIDCardLoadStatusE::InProgress:
        return "in_progress";
    case RFIDCardLoadStatusE::Successful:
        return "successful";
    case RFIDCardLoadStatusE::Failed:
        return "failed";
    case RFIDCardLoadStatusE::Timeout:
        return "timeout";
    case RFIDCardLoadStatusE::Canceled:
        return "canceled";
    }
    return "unknown";
}

nlohmann::json RFIDCardLoadStatus::serialize() const
{
    const bool learned = status == RFIDCardLoadStatusE::Successful;
    return {{"status", rfidCardLoadStatusToString(status)},
            {"uid", learned ? uid.c_str() : ""},
            {"remaining_time_sec", static_cast<long>(stl::time::Sec(countdown.remaining()).value())}};
}

}  // namespace zarn::rfid
