// The card-reader driver model: the abstract reader every driver derives from, the callbacks
// through which a reader reports card reads, card removals and connection states to its owner,
// the connection states and the enumerations of connection type, manufacturer and model with
// their texts.
//
// Lock: none. The callbacks and the user argument are set by the owner before
// configureHardwareCustom() and not changed afterwards; the connection state is an atomic value
// written by the driver's thread and read by the owner from any thread. Drivers hold no lock of
// their own while they call a callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "stl/error.h"
#include "stl/string.h"

namespace stl::driver::rfid {

enum class ConnectionTypeE : uint32_t {
    Unknown = 0,
    Serial = 1,
    RS485 = 2,
    Virtual = 3,
};

enum class ManufacturerE : uint32_t {
    Unknown = 0,
    Netronix = 1,
    Elatec = 2,
    Virtual = 3,
};

enum class ModelE : uint32_t {
    Unknown = 0,
    D4R = 1,
    TWN4 = 2,
    NANO_US = 3,
    Virtual = 4,
};

enum class RFIDConnectionStateE : uint32_t {
    Offline = 1,
    Online = 2,
};

// Texts of the enumerations, indexed by value.
extern const stl::String rfidConnTypeLUT[4];
extern const stl::String rfidManuLUT[4];
extern const stl::String rfidModelLUT[5];

// The table entry of a value; callers pass only the values listed above.
const stl::String& rfidConnectionTypeToString(ConnectionTypeE value);
const stl::String& rfidManufacturerToString(ManufacturerE value);
const stl::String& rfidModelToString(ModelE value);
// The first value whose text equals `text` ignoring ASCII case; 0 (Unknown) with a warning when
// none does.
ConnectionTypeE stringToRFIDConnectionType(const stl::String& text);
ManufacturerE stringToRFIDManufacturer(const stl::String& text);
ModelE stringToRFIDModel(const stl::String& text);

// Called once per card read with the card's UID text.
using CardReadCallback = void (*)(const stl::String& uid, void* arg);
// Called when the reader reports that no card is in its field.
using CardRemovedCallback = void (*)(void* arg);
// Called when the connection state changes.
using StatusCallback = void (*)(RFIDConnectionStateE state, void* arg);

// The card in a reader's field, so that a card lying on the reader is reported once per
// presentation rather than at every read cycle (each report of a whitelisted card would
// otherwise end the session that the previous one started). Owned by the reader's thread.
class CardPresence {
public:
    // A card was read: true when it was not in the field already (a new or another card).
    bool arrived(const stl::String& uid)
    {
        if (m_present && m_uid == uid) {
            return false;
        }
        m_present = true;
        m_uid = uid;
        return true;
    }
    // The reader said that its field is empty.
    void left() { m_present = false; }

private:
    bool m_present = false;
    stl::String m_uid;
};

class RFIDReaderBase {
public:
    RFIDReaderBase(ManufacturerE manufacturer, ModelE model, ConnectionTypeE connectionType)
        : m_manufacturer(manufacturer), m_model(model), m_connectionType(connectionType)
    {
    }
    virtual ~RFIDReaderBase() = default;

    RFIDReaderBase(const RFIDReaderBase&) = delete;
    RFIDReaderBase& operator=(const RFIDReaderBase&) = delete;

    // Called once by the owner after it has set the callbacks; Ok means the reader is usable.
    virtual stl::ErrorE configureHardwareCustom() = 0;
    // Called by the owner before it destroys the driver.
    virtual void deinitHardwareCustom() = 0;

    ManufacturerE manufacturer() const { return m_manufacturer; }
    ModelE model() const { return m_model; }
    ConnectionTypeE connectionType() const { return m_connectionType; }
    RFIDConnectionStateE connectionState() const { return m_connectionState.load(); }

    void setCardReadCallback(CardReadCallback callback) { m_cardReadCallback = callback; }
    void setCardRemovedCallback(CardRemovedCallback callback) { m_cardRemovedCallback = callback; }
    void setStatusCallback(StatusCallback callback) { m_statusCallback = callback; }
    // Handed unchanged to all three callbacks; the owner keeps it alive as long as the driver.
    void setCallbackArg(void* arg) { m_callbackArg = arg; }
    // The same, held by the driver itself, so that it lives as long as the driver does (also
    // when the driver's thread keeps the driver beyond its owner).
    void setCallbackArg(std::shared_ptr<void> arg)
    {
        m_callbackArg = arg.get();
        m_callbackArgHold = std::move(arg);
    }

protected:
    // Each calls its callback when one is set.
    void notifyCardRead(const stl::String& uid) const;
    void notifyCardRemoved() const;
    void notifyStatus(RFIDConnectionStateE state) const;
    // Stores the state and calls the status callback when it differs from the current one.
    void changeConnectionState(RFIDConnectionStateE state);
    void storeConnectionState(RFIDConnectionStateE state) { m_connectionState.store(state); }
    bool hasCardReadCallback() const { return m_cardReadCallback != nullptr; }

    const ManufacturerE m_manufacturer;
    const ModelE m_model;
    const ConnectionTypeE m_connectionType;
    CardReadCallback m_cardReadCallback = nullptr;
    CardRemovedCallback m_cardRemovedCallback = nullptr;
    StatusCallback m_statusCallback = nullptr;
    void* m_callbackArg = nullptr;
    std::shared_ptr<void> m_callbackArgHold;
    std::atomic<RFIDConnectionStateE> m_connectionState{RFIDConnectionStateE::Offline};
};

// One abstract base per model; they add nothing to the reader base.
class NetronixD4RBase : public RFIDReaderBase {
public:
    using RFIDReaderBase::RFIDReaderBase;
};

class NetronixNANOUSBase : public RFIDReaderBase {
public:
    using RFIDReaderBase::RFIDReaderBase;
};

class ElatecTWN4Base : public RFIDReaderBase {
public:
    using RFIDReaderBase::RFIDReaderBase;
    // The connection types a TWN4 can be driven over.
    static const ConnectionTypeE m_connectionTypeList[1];
};

}  // namespace stl::driver::rfid
