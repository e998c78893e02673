// The RFID manager: the process-wide owner of the station's card readers and of the "rfid"
// configuration section. It creates one reader driver per enabled reader entry, receives the
// readers' card reads, card removals and connection states, and decides what a card tap means:
// card learning, the whitelist in the station database, tap to stop, the question to the OCPP
// service for cards the station does not know, the queue of DESFire cards for the cloud server,
// and the request to the charge-point registry to authorize a session. It also keeps the card
// count and runs the card operations of the whitelist.
//
// Locks, in order:
//  - m_configureLock serialises initialize() and configure(): old readers are destroyed and new
//    ones created under it. Nothing else takes it.
//  - m_lock ("rfid_manager") guards every member but the event channel. It is taken before the
//    charge-point registry's cpMutex (the tap-to-stop check and deauthorization run under it),
//    the device manager's lock (sync versions, tombstones), the station database's lock, the
//    configuration manager's lock, the event channel's lock, the RS-485 buses' slave locks and a
//    TWN4 reader's port lock (the APDU exchange and the reader's configuration). The RS-485
//    channel manager is never called under it: a Netronix reader calls in while its bus holds
//    the communication lock, which the channel manager takes when it stops a bus. It is never held
//    while a reader is destroyed: readers are moved out under it and destroyed after it is
//    released, because a reader's thread may be waiting for it in a callback. The decision of an
//    unknown card (the OCPP question and the grant) runs without it.
//  - m_cardEventLock ("rfid_manager_card_events") is held while card list events (card added,
//    card deleted) are emitted, so that they leave in the order of the card operations. It comes
//    after m_lock and before the event channel's lock: a single card operation takes it under
//    m_lock; a list replace takes it before it releases m_lock and emits its events after, so
//    that look-ups are answered while a large replace is still being delivered. Nothing takes
//    m_lock while holding it.
// The callbacks run on the readers' threads (RS-485 bus workers, TWN4 workers, the HTTP worker of
// a simulated scan) and take m_lock themselves; a reader thread holds no lock of this module when
// it calls in.
//
// Lifetime: readers and their callback contexts are held through std::shared_ptr; a reader holds
// its context, and a TWN4 reader's worker holds its reader, so that a worker still in the card
// road when its reader is replaced finishes on a reader and context that are still there.
//
// Idle cost: the worker sleeps while no card learning runs (a learning start and the stop wake
// it), and checks the learning time-out every 100 ms while one runs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "drivers/board/rs485.h"
#include "drivers/board/worker_wake.h"
#include "drivers/rfid/rfid_reader_base.h"
#include "stl/error.h"
#include "stl/memory.h"
#include "stl/mutex.h"
#include "stl/runnable.h"
#include "stl/string.h"
#include "zarn/cp/internal_id.h"
#include "zarn/event/event_channel.h"
#include "zarn/protocol/protocol_service.h"
#include "zarn/rfid/rfid_card_data.h"
#include "zarn/rfid/rfid_card_load_status.h"
#include "zarn/rfid/rfid_events.h"
#include "zarn/rfid/rfid_manager_config.h"
#include "zarn/zarn_enums.h"

namespace zarn::rfid {

class RFIDManager;
using RFIDManagerWorkerFn = void (*)(const stl::RunnableBase::Params*, RFIDManager*);

class RFIDManager : public stl::Runnable<RFIDManagerWorkerFn, RFIDManager*> {
public:
    using IdTokenTypeE = protocol::IProtocolService::IdTokenTypeE;

    static constexpr uint64_t kMaxCardCount = 65535;
    static constexpr long kWorkerCycleMs = 100;      // while card learning runs: how often its time-out is checked
    static constexpr uint32_t kNetronixChannel = 1;  // every Netronix reader sits on channel 1
    // DESFire cards that wait for the cloud server at most; beyond it the oldest waiting card is
    // refused, so that taps while the server is out of reach cannot grow the queue without end.
    static constexpr size_t kMaxPendingVerifications = 16;
    // Why a card is refused while card authorization is switched off.
    static constexpr const char* kReasonAuthorizationDisabled = "authorization_disabled";

    // The user data given to a reader with its callbacks: lives exactly as long as its reader.
    struct ReaderCallbackContext {
        RFIDManager* manager = nullptr;
        cp::InternalId readerId;  // the configuration entry the reader was created from
    };

    // A DESFire card waiting for the cloud server.
    struct ServerVerifyRequest {
        stl::String uid;  // without the "DF:" prefix
        bool desfire = true;
    };
    using PendingVerification = ServerVerifyRequest;

    // The result of the locked first step of the card road.
    struct ProcessCardOutcome {
        static constexpr uint32_t kFinished = 0;
        static constexpr uint32_t kDecide = 1;  // an authorization decision is still to be made

        uint32_t action = kFinished;
        stl::UniquePtr<stl::event::EventBase> event;
        stl::String uid;
        IdTokenTypeE tokenType = IdTokenTypeE::Iso14443;
        bool knownCard = false;  // whitelisted and valid
    };

    static RFIDManager& instance();

    RFIDManager(const RFIDManager&) = delete;
    RFIDManager& operator=(const RFIDManager&) = delete;

    // ----- life cycle and configuration (the stop is the runnable's own) ---------------------
    // Loads the configuration, creates the readers and starts the worker; false when it already
    // runs or initialization failed.
    bool start();
    // Stops the worker (the readers stay and go on reporting cards).
    void stop();
    // How long the stop of a serial reader's worker waits (5000 ms unless set), for the readers
    // created from now on.
    void setReaderStopTimeoutMs(long ms) { m_readerStopTimeoutMs.store(ms); }
    // Loads the section, reads the card count and recreates the readers. Ok, or the database's
    // code when the card count cannot be read (no reader is created then).
    stl::ErrorE initialize();
    // Replaces the configuration, gives the reader entries identities and sync versions, records
    // tombstones of removed entries, saves the section and recreates every reader.
    void configure(const RFIDManagerConfig& config);
    RFIDManagerConfig config() const;
    RFIDManagerStatus status() const;
    // Sets the connection state of the virtual reader created from that entry; NotFound when
    // there is none.
    stl::ErrorE setReaderSimulatedState(cp::InternalId readerId, stl::driver::rfid::RFIDConnectionStateE state);
    // Injects a card text into the virtual reader created from that entry (the simulator's scan);
    // NotFound when there is none, InvalidState when it is offline. The card road runs on the
    // calling thread.
    stl::ErrorE simulateScan(cp::InternalId readerId, const stl::String& text);
    // Passes an APDU to the first TWN4 reader and returns the card's answer; the manager lock is
    // held during the exchange. False without a TWN4 reader.
    bool exchangeAPDU(const std::vector<uint8_t>& command, std::vector<uint8_t>& response);
    // Updates the firmware of the TWN4 reader created from that entry to `targetVersion`, outside
    // the manager lock; nothing is flashed when the reader already reports that version.
    // NotFound for no such reader, OperationInProgress while another update runs, otherwise the
    // updater's result.
    stl::ErrorE flashReaderFirmware(cp::InternalId readerId, const stl::String& targetVersion);
    // Subscribes a receiver to the RFID events.
    bool subscribe(stl::event::channel::EventReceiver& receiver, stl::event::EventFilter filter = {});

    // ----- card whitelist ------------------------------------------------------------------
    // The manager lock; the callers of _cardAdd hold it.
    stl::Mutex& lock() { return m_lock; }
    // Adds a card (caller holds the lock): MaximumItemCountReached at 65535 cards, else the
    // database's result; the new identifier comes back in `id`.
    stl::ErrorE _cardAdd(const RFIDCardData& card, cp::InternalId& id);
    // _cardAdd under the lock.
    stl::ErrorE cardAdd(const RFIDCardData& card, cp::InternalId& id);
    stl::ErrorE cardEdit(const stl::String& uid, const RFIDCardConfig& config);
    // Ok also for a uid the database does not hold (no tombstone, count unchanged then).
    stl::ErrorE cardDelete(const stl::String& uid);
    // Makes the whitelist hold exactly `cards` (matched by uid; a held card keeps its identifier
    // and usage, and only its name, expiry and activity are taken over) in one store call. A list
    // that names a uid twice (InvalidArgument) or would pass the card limit
    // (MaximumItemCountReached), or a store that fails, changes nothing. The changed cards share
    // one sync version; the card list's shared version is raised once when anything changed.
    // The list is taken by value so that a caller handing it over spares a copy of every card.
    // The events of the change (added cards, then deleted ones) are emitted after the manager
    // lock is released and before the call returns. A group apply that a local card write has
    // overtaken (SharedDataVersions::applyStillCurrent) changes nothing and gives Busy.
    stl::ErrorE cardsReplace(std::vector<RFIDCardData> cards);
    stl::ErrorE cardGetByUID(const stl::String& uid, RFIDCardData& card);
    // Up to `maximum` cards (at least one) whose name contains the text, ignoring ASCII case.
    stl::ErrorE cardSearchByName(const stl::String& text, unsigned long maximum, std::vector<RFIDCardData>& out);
    uint64_t cardCount() const;
    void cardLoadStart();
    void cardLoadStop();
    RFIDCardLoadStatus cardLoadStatus() const;
    // The end of a session authorized by the card with that identifier: its last-session energy
    // becomes `energyWh`, which is added to its overall energy. Takes no lock of this module, so
    // the charge-point registry calls it at the session close while holding its own.
    static stl::ErrorE cardSessionEnded(const cp::InternalId& cardId, uint64_t energyWh);

    // ----- the card road -------------------------------------------------------------------
    static void _cardReadCallback(const stl::String& text, void* arg);
    static void _cardRemoveCallback(void* arg);
    static void _statusCallback(stl::driver::rfid::RFIDConnectionStateE state, void* arg);
    void processDesfireCard(const stl::String& uid);
    bool getPendingServerVerification(PendingVerification& out);
    void requeuePendingVerification(const PendingVerification& request);
    void handleServerVerificationResult(const stl::String& uid, bool valid);
    void _dispatchProcessCard(const stl::String& uid, IdTokenTypeE tokenType);
    // The first step, with the manager lock held by the caller.
    ProcessCardOutcome _processCard(const stl::String& uid, IdTokenTypeE tokenType);
    // The decision, without the manager lock: a known card is granted, an unknown one put to
    // `service` (the OCPP service to ask; null when none runs, and the card is refused).
    stl::UniquePtr<stl::event::EventBase> _authorizeViaOcpp(const stl::String& uid, IdTokenTypeE tokenType,
                                                            bool knownCard, protocol::IProtocolService* service);
    // Emits the event on the channel and hands card accepted, rejected and pending to the local
    // WebSocket server as well; an empty event is ignored.
    void _emitAndForwardToWS(stl::UniquePtr<stl::event::EventBase> event);

    static void worker(const stl::RunnableBase::Params* params, RFIDManager* self);

private:
    // Readers and their contexts taken out of the manager, to be destroyed without its lock.
    struct DetachedReaders {
        std::vector<std::shared_ptr<stl::driver::rfid::RFIDReaderBase>> readers;
        std::vector<std::shared_ptr<ReaderCallbackContext>> contexts;
    };
    // Marks a reader as used outside the lock; the destruction of readers waits for it.
    class ReaderUse;

    RFIDManager();
    ~RFIDManager() override;

    stl::ErrorE _configLoad();
    stl::ErrorE _configSave();
    // `netronixBus` is RS-485 channel 1 when the RS-485 service offers it, else null; it is looked
    // up before the manager lock is taken (the channel manager's lock comes before the buses'
    // communication locks, under which the Netronix readers call back into this manager).
    void _createReaders(stl::driver::board::RS485* netronixBus);
    std::shared_ptr<stl::driver::rfid::RFIDReaderBase> _createReader(const RFIDConfig& entry,
                                                                     stl::driver::board::RS485* netronixBus);
    DetachedReaders _takeReaders();
    void _destroyReaders(DetachedReaders&& taken);
    // The created reader of that entry, or null.
    stl::driver::rfid::RFIDReaderBase* _findReader(cp::InternalId readerId) const;
    void _removeInFlight(const stl::String& uid);
    // Takes the oldest waiting requests out of the verification queue until it holds no more
    // than its bound (caller holds the lock); the first `keep` entries are not taken.
    std::vector<ServerVerifyRequest> _trimVerifyQueue(size_t keep);
    // Refuses the requests that the bound took out of the queue, one event each.
    void _refuseOverflow(const std::vector<ServerVerifyRequest>& refused);
    stl::UniquePtr<stl::event::EventBase> _grant(const stl::String& uid, const char* sourceText,
                                                 cp::common::AuthorizedByE source);
    stl::UniquePtr<stl::event::EventBase> _reject(const stl::String& uid, const char* reason);
    void _emit(stl::UniquePtr<stl::event::EventBase> event);
    // Emits a card list event under m_cardEventLock (see the lock order above).
    void _emitCardEvent(stl::UniquePtr<stl::event::EventBase> event);
    // cardsReplace with m_lock held. On Ok the stored change comes back for its events: the
    // added cards with their identifiers and the uids of the deleted ones; a failure may leave
    // them filled, with nothing stored.
    stl::ErrorE _cardsReplaceLocked(std::vector<RFIDCardData> cards, std::vector<RFIDCardData>& added,
                                    std::vector<stl::String>& deleted);

    stl::Mutex m_configureLock{stl::String("rfid_manager_configure")};
    mutable stl::Mutex m_lock{stl::String("rfid_manager")};
    stl::Mutex m_cardEventLock{stl::String("rfid_manager_card_events")};
    RFIDManagerConfig m_config;
    RFIDCardLoadStatus m_learn;
    uint64_t m_cardCount = 0;
    stl::event::channel::EventSource m_events;
    std::deque<ServerVerifyRequest> m_verifyQueue;
    std::vector<stl::String> m_inFlight;
    std::vector<std::shared_ptr<stl::driver::rfid::RFIDReaderBase>> m_readers;
    std::vector<std::shared_ptr<ReaderCallbackContext>> m_contexts;
    uint32_t m_readerUsers = 0;  // readers in use outside the lock
    bool m_flashing = false;     // a firmware update runs
    std::condition_variable_any m_readersIdle;
    stl::driver::board::WorkerWake m_wake;  // the worker's sleep
    std::atomic<long> m_readerStopTimeoutMs{stl::RunnableBase::kStopTimeoutMs};
};

}  // namespace zarn::rfid
