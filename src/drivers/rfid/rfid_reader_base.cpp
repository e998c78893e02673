#include "drivers/rfid/rfid_reader_base.h"

#include "log/logging.h"

namespace stl::driver::rfid {

const stl::String rfidConnTypeLUT[4] = {"Unknown", "Serial", "RS485", "Virtual"};
const stl::String rfidManuLUT[4] = {"Unknown", "Netronix", "Elatec", "Virtual"};
const stl::String rfidModelLUT[5] = {"Unknown", "D4R", "TWN4", "NANO-US", "Virtual"};

const ConnectionTypeE ElatecTWN4Base::m_connectionTypeList[1] = {ConnectionTypeE::Serial};

namespace {

// The first index whose text matches ignoring ASCII case, or -1.
template <size_t N>
long findText(const stl::String (&table)[N], const stl::String& text)
{
    for (size_t i = 0; i < N; ++i) {
        if (table[i].ciCompare(text) == 0) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

}  // namespace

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
    const long index = findText(rfidConnTypeLUT, text);
    if (index < 0) {
        LOG_WARN("Invalid connection type \"{}\"", text);
        return ConnectionTypeE::Unknown;
    }
    return static_cast<ConnectionTypeE>(index);
}

ManufacturerE stringToRFIDManufacturer(const stl::String& text)
{
    const long index = findText(rfidManuLUT, text);
    if (index < 0) {
        LOG_WARN("Invalid manufacturer \"{}\"", text);
        return ManufacturerE::Unknown;
    }
    return static_cast<ManufacturerE>(index);
}

ModelE stringToRFIDModel(const stl::String& text)
{
    const long index = findText(rfidModelLUT, text);
    if (index < 0) {
        LOG_WARN("Invalid model \"{}\"", text);
        return ModelE::Unknown;
    }
    return static_cast<ModelE>(index);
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
