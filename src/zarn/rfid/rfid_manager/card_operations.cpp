// The whitelist operations of the RFID manager (add, edit, delete, look-up, search), card
// learning and the card energy counters.
#include <limits>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "log/logging.h"
#include "zarn/rfid/rfid_manager.h"
#include "zarn/shared_data_versions.h"
#include "zarn/zarn_database.h"
#include "zarn/zarn_device.h"

namespace zarn::rfid {

namespace {

uint32_t code(stl::ErrorE error)
{
    return static_cast<uint32_t>(error);
}

std::string key(const stl::String& text)
{
    return std::string(text.c_str(), text.length());
}

}  // namespace

stl::ErrorE RFIDManager::_cardAdd(const RFIDCardData& card, cp::InternalId& id)
{
    if (m_cardCount >= kMaxCardCount) {
        LOG_ERROR("Cannot add new RFID card, max count reached: {}/{}", m_cardCount, kMaxCardCount);
        return stl::ErrorE::MaximumItemCountReached;
    }
    RFIDCardData added = card;
    added.sync_version.set(nextSyncVersion());
    const stl::ErrorE result = ZARNDatabase::instance().addRFIDCard(added, id);
    if (result != stl::ErrorE::Ok) {
        LOG_ERROR("RFID card cannot be added {}", code(result));
        return result;
    }
    added.internal_id.set(id);
    ++m_cardCount;
    SharedDataVersions::touch(SharedDataVersions::kCards);
    _emitCardEvent(stl::UniquePtr<stl::event::EventBase>(new RFIDCardAddedEvent(added)));
    return stl::ErrorE::Ok;
}

stl::ErrorE RFIDManager::cardAdd(const RFIDCardData& card, cp::InternalId& id)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return _cardAdd(card, id);
}

stl::ErrorE RFIDManager::cardEdit(const stl::String& uid, const RFIDCardConfig& config)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    RFIDCardConfig edited = config;
    edited.sync_version.set(nextSyncVersion());
    const stl::ErrorE result = ZARNDatabase::instance().editRFIDCard(uid, edited);
    if (result != stl::ErrorE::Ok) {
        LOG_ERROR("RFID card \"{}\" cannot be edited {}", uid, code(result));
    } else {
        SharedDataVersions::touch(SharedDataVersions::kCards);
    }
    return result;
}

stl::ErrorE RFIDManager::cardDelete(const stl::String& uid)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    ZARNDatabase& database = ZARNDatabase::instance();
    // Only a card that is really stored leaves a tombstone; its look-up result says nothing else.
    RFIDCardData card;
    (void)database.getRFIDCardByUID(uid, card);
    const stl::ErrorE result = database.deleteRFIDCard(uid);
    if (result != stl::ErrorE::Ok) {
        LOG_ERROR("RFID card \"{}\" cannot be deleted {}", uid, code(result));
        return result;
    }
    const cp::InternalId id = card.internal_id.get();
    if (id.isSet()) {
        addRfidCardTombstone(id);
        cp::InternalId::release(id);
        if (m_cardCount == 0) {
            LOG_WARN("RFID card count is already zero");
        } else {
            --m_cardCount;
        }
    }
    SharedDataVersions::touch(SharedDataVersions::kCards);
    _emitCardEvent(stl::UniquePtr<stl::event::EventBase>(new RFIDCardDeletedEvent(uid)));
    return stl::ErrorE::Ok;
}

void RFIDManager::_emitCardEvent(stl::UniquePtr<stl::event::EventBase> event)
{
    stl::LockGuard<stl::Mutex> guard(m_cardEventLock);
    _emit(std::move(event));
}

stl::ErrorE RFIDManager::cardsReplace(std::vector<RFIDCardData> cards)
{
    std::vector<RFIDCardData> added;
    std::vector<stl::String> deleted;
    std::unique_lock<stl::Mutex> emitting(m_cardEventLock, std::defer_lock);
    stl::ErrorE result;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        result = _cardsReplaceLocked(std::move(cards), added, deleted);
        if (result != stl::ErrorE::Ok || (added.empty() && deleted.empty())) {
            return result;
        }
        // Taken before the manager lock is let go: a card operation that follows this one emits
        // after these events, while look-ups need not wait for their delivery.
        emitting.lock();
    }
    for (const RFIDCardData& card : added) {
        _emit(stl::UniquePtr<stl::event::EventBase>(new RFIDCardAddedEvent(card)));
    }
    for (stl::String& uid : deleted) {
        _emit(stl::UniquePtr<stl::event::EventBase>(new RFIDCardDeletedEvent(std::move(uid))));
    }
    return result;
}

stl::ErrorE RFIDManager::_cardsReplaceLocked(std::vector<RFIDCardData> cards, std::vector<RFIDCardData>& added,
                                             std::vector<stl::String>& deleted)
{
    // A group apply decided on a version that a local write has raised since would undo that
    // write: it gives way (under m_lock, so no local card write can come between).
    if (!SharedDataVersions::applyStillCurrent(SharedDataVersions::kCards)) {
        return stl::ErrorE::Busy;
    }
    ZARNDatabase& database = ZARNDatabase::instance();
    std::vector<RFIDCardData> held;
    stl::ErrorE result = database.getRFIDCardList(held, 0, std::numeric_limits<unsigned long>::max());
    if (result != stl::ErrorE::Ok) {
        return result;
    }
    std::unordered_map<std::string, const RFIDCardData*> heldByUid;
    heldByUid.reserve(held.size());
    for (const RFIDCardData& card : held) {
        heldByUid.emplace(key(card.uid.get()), &card);
    }
    std::unordered_set<std::string> wanted;
    wanted.reserve(cards.size());
    // Reserved: a growing list of cards would move or copy every card it holds each time it grows.
    added.reserve(cards.size());
    std::vector<RFIDCardData> edited;
    for (RFIDCardData& card : cards) {
        const auto inserted = wanted.insert(key(card.uid.get()));
        if (!inserted.second) {
            LOG_ERROR("RFID card list refused: uid \"{}\" given twice", card.uid.get());
            return stl::ErrorE::InvalidArgument;
        }
        const auto entry = heldByUid.find(*inserted.first);
        if (entry == heldByUid.end()) {
            added.push_back(std::move(card));
            continue;
        }
        const RFIDCardData& found = *entry->second;
        if (found.name.get() != card.name.get() || found.expire_at.get() != card.expire_at.get() ||
            found.expires.get() != card.expires.get() || found.active.get() != card.active.get()) {
            RFIDCardData change = found;
            change.name.set(card.name.get());
            change.expire_at.set(card.expire_at.get());
            change.expires.set(card.expires.get());
            change.active.set(card.active.get());
            edited.push_back(std::move(change));
        }
    }
    std::vector<cp::InternalId> deletedIds;
    for (const RFIDCardData& card : held) {
        if (wanted.count(key(card.uid.get())) == 0) {
            deleted.push_back(card.uid.get());
            deletedIds.push_back(card.internal_id.get());
        }
    }
    if (added.empty() && edited.empty() && deleted.empty()) {
        return stl::ErrorE::Ok;
    }
    if (held.size() - deleted.size() + added.size() > kMaxCardCount) {
        LOG_ERROR("RFID card list refused: {} cards pass the maximum of {}", cards.size(), kMaxCardCount);
        return stl::ErrorE::MaximumItemCountReached;
    }
    // One change, one version: the server's delta takes every card above its acknowledged one.
    const uint64_t version = nextSyncVersion();
    for (RFIDCardData& card : added) {
        card.sync_version.set(version);
    }
    for (RFIDCardData& card : edited) {
        card.sync_version.set(version);
    }
    std::vector<cp::InternalId> addedIds;
    result = database.storeRFIDCardChanges(added, edited, deleted, addedIds);
    if (result != stl::ErrorE::Ok) {
        LOG_ERROR("RFID card list cannot be stored {}", code(result));
        return result;
    }
    for (const cp::InternalId& id : deletedIds) {
        if (id.isSet()) {
            addRfidCardTombstone(id);
            cp::InternalId::release(id);
        }
    }
    m_cardCount = held.size() - deleted.size() + added.size();
    SharedDataVersions::touch(SharedDataVersions::kCards);
    for (size_t i = 0; i < added.size(); ++i) {
        added[i].internal_id.set(addedIds[i]);
    }
    return stl::ErrorE::Ok;
}

stl::ErrorE RFIDManager::cardGetByUID(const stl::String& uid, RFIDCardData& card)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return ZARNDatabase::instance().getRFIDCardByUID(uid, card);
}

stl::ErrorE RFIDManager::cardSearchByName(const stl::String& text, unsigned long maximum,
                                          std::vector<RFIDCardData>& out)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    std::vector<RFIDCardData> found;
    const stl::ErrorE result = ZARNDatabase::instance().searchRFIDCardsByName(text, maximum, found);
    if (result != stl::ErrorE::Ok) {
        return result;
    }
    out = std::move(found);
    return stl::ErrorE::Ok;
}

uint64_t RFIDManager::cardCount() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_cardCount;
}

void RFIDManager::cardLoadStart()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_learn.status = RFIDCardLoadStatusE::InProgress;
    m_learn.countdown.reset();
    // A countdown that ran out earlier must not end the new session at once.
    (void)m_learn.countdown.expired();
    LOG_INFO("RFID card adding started/restarted, waiting for card...");
    m_wake.notify();  // the worker sleeps while no learning runs
}

void RFIDManager::cardLoadStop()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    if (m_learn.status != RFIDCardLoadStatusE::InProgress) {
        LOG_WARN("RFID card adding is not in progress");
        return;
    }
    m_learn.status = RFIDCardLoadStatusE::Canceled;
    m_learn.countdown.stop();
    LOG_INFO("RFID card adding canceled");
}

RFIDCardLoadStatus RFIDManager::cardLoadStatus() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_learn;
}

stl::ErrorE RFIDManager::cardSessionEnded(const cp::InternalId& cardId, uint64_t energyWh)
{
    if (!cardId.isSet()) {
        return stl::ErrorE::NotFound;
    }
    const stl::ErrorE result = ZARNDatabase::instance().addRFIDCardSessionEnergy(cardId, energyWh);
    if (result != stl::ErrorE::Ok) {
        LOG_ERROR("Failed to update RFID card data in database");
    }
    return result;
}

}  // namespace zarn::rfid
