#include "drivers/rfid/rfid_reader_base.h"

#include "drivers/text_table.h"
#include "log/logging.h"

namespace stl::driver::rfid {

const stl::String rfidConnTypeLUT[4] = {"Unknown", "Serial", "RS485", "Virtual"};
const stl::String rfidManuLUT[4] = {"Unknown", "Netronix", "Elatec", "Virtual"};
const stl::String rfidModelLUT[5] = {"Unknown", "D4R", "TWN4", "NANO-US", "Virtual"};

const ConnectionTypeE ElatecTWN4Base::m_connectionTypeList[1] = {ConnectionTypeE::Serial};

const stl::String& rfidConnectionTypeToString(ConnectionTypeE value)
{
    return rfidConnTypeLUT[static_cast<uint32_t>(value)];
}

const stl::String& rfidManufacturerToString(ManufacturerE value)
{
    return rfidManuLUT[static_cast<uint32_t>(value)];
}

const stl::String& rfidModelToString(ModelE value)
{
    return rfidModelLUT[static_cast<uint32_t>(value)];
}

ConnectionTypeE stringToRFIDConnectionType(const stl::String& text)
{
    return enumFromText(rfidConnTypeLUT, text, "connection type", ConnectionTypeE::Unknown);
}

ManufacturerE stringToRFIDManufacturer(const stl::String& text)
{
    return enumFromText(rfidManuLUT, text, "manufacturer", ManufacturerE::Unknown);
}

ModelE stringToRFIDModel(const stl::String& text)
{
    return enumFromText(rfidModelLUT, text, "model", ModelE::Unknown);
}

void RFIDReaderBase::notifyCardRead(const stl::String& uid) const
{
    if (m_cardReadCallback != nullptr) {
        m_cardReadCallback(uid, m_callbackArg);
    }
}

void RFIDReaderBase::notifyCardRemoved() const
{
    if (m_cardRemovedCallback != nullptr) {
        m_cardRemovedCallback(m_callbackArg);
    }
}

void RFIDReaderBase::notifyStatus(RFIDConnectionStateE state) const
{
    if (m_statusCallback != nullptr) {
        m_statusCallback(state, m_callbackArg);
    }
}

void RFIDReaderBase::changeConnectionState(RFIDConnectionStateE state)
{
    if (m_connectionState.exchange(state) != state) {
        notifyStatus(state);
    }
}

}  // namespace stl::driver::rfid
