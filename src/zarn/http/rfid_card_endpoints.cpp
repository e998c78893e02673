#include "zarn/http/rfid_card_endpoints.h"

#include <cstdint>
#include <string>
#include <vector>

#include "stl/mutex.h"
#include "zarn/http/device_endpoint_frame.h"
#include "zarn/rfid/rfid_card_data.h"
#include "zarn/rfid/rfid_card_load_status.h"
#include "zarn/rfid/rfid_manager.h"
#include "zarn/zarn_database.h"

namespace zarn::http {

namespace {

stl::Mutex s_deleteLock{stl::String("rfid_card_endpoints")};

rfid::RFIDManager& manager()
{
    return rfid::RFIDManager::instance();
}

void warnMissingArgument(long place)
{
    LOG_WARN("HTTP service error [{}] {}", place, static_cast<uint32_t>(stl::ErrorE::InvalidArgument));
}

void warnFailure(long place, stl::ErrorE result)
{
    LOG_WARN("HTTP service error [{}] {}", place, stlErrorToString(result));
}

// The text under `key` of an object body; false, with the 400 reply set, when the key is absent
// or holds another JSON type.
bool readText(const nlohmann::json& body, const char* key, stl::String& text, httplib::Response& response,
              nlohmann::json& reply, long place)
{
    const auto it = body.is_object() ? body.find(key) : body.end();
    if (it == body.end() || !it->is_string()) {
        warnMissingArgument(place);
        replyStatus(response, reply, 400, kStatusInvalidArguments);
        return false;
    }
    const std::string& value = it->get_ref<const std::string&>();
    text = stl::String(value.c_str(), value.size());
    return true;
}

// The full card form: every field of the record, "expires" included.
nlohmann::json fullCardForm(const rfid::RFIDCardData& card)
{
    nlohmann::json form = card.serialize();
    form["expires"] = card.expires.get();
    return form;
}

// The summary card form of the list and the search; the month counters are not kept.
nlohmann::json summaryCardForm(const rfid::RFIDCardData& card)
{
    return {
        {"internal_id", card.internal_id.get().value()},
        {"uid", card.uid.get().c_str()},
        {"name", card.name.get().c_str()},
        {"added_at", static_cast<int64_t>(card.added_at.get())},
        {"last_use_at", static_cast<int64_t>(card.last_use_at.get())},
        {"expire_at", static_cast<int64_t>(card.expire_at.get())},
        {"last_session_energy", static_cast<uint64_t>(card.last_session_energy.get())},
        {"overall_energy", static_cast<uint64_t>(card.overall_energy.get())},
        {"expires", card.expires.get()},
        {"active", card.active.get()},
        {"this_month_energy", 0},
        {"prev_month_energy", 0},
    };
}

nlohmann::json summaries(const std::vector<rfid::RFIDCardData>& cards)
{
    nlohmann::json array = nlohmann::json::array();
    for (const rfid::RFIDCardData& card : cards) {
        array.push_back(summaryCardForm(card));
    }
    return array;
}

// A required page number of the list body: absent gives 400 invalid_arguments, a negative number
// (or NaN) 400 as well, a value that is no JSON number throws (the catch set answers 500).
bool readPageNumber(const nlohmann::json& body, const char* key, uint64_t& value, httplib::Response& response,
                    nlohmann::json& reply, long place)
{
    const auto it = body.is_object() ? body.find(key) : body.end();
    if (it == body.end()) {
        warnMissingArgument(place);
        replyStatus(response, reply, 400, kStatusInvalidArguments);
        return false;
    }
    if (!it->is_number()) {
        throw nlohmann::json::type_error::create(302, std::string(key) + " must be a number", &*it);
    }
    const bool negative =
        it->is_number_float() ? !(it->get<double>() >= 0.0) : !it->is_number_unsigned() && it->get<int64_t>() < 0;
    if (negative) {
        LOG_WARN("HTTP service error [{}] {} is negative", place, key);
        replyStatus(response, reply, 400, kStatusInvalidArguments);
        return false;
    }
    if (it->is_number_float()) {
        // Fractions are dropped; a number beyond the 64-bit range asks for everything.
        constexpr double kBeyond = 18446744073709551616.0;  // 2^64
        const double number = it->get<double>();
        value = number >= kBeyond ? UINT64_MAX : static_cast<uint64_t>(number);
    } else {
        value = it->get<uint64_t>();
    }
    return true;
}

// A found card replies its full form, an unknown one null; any other result 500.
void replyLookUp(stl::ErrorE result, const rfid::RFIDCardData& card, httplib::Response& response, nlohmann::json& reply,
                 long place)
{
    if (result == stl::ErrorE::Ok) {
        reply = fullCardForm(card);
    } else if (result != stl::ErrorE::NotFound) {
        warnFailure(place, result);
        replyStatus(response, reply, 500, kStatusGeneralError);
    }
}

}  // namespace

void RFIDCardEndpoints::handleRFIDCardLoadStart(const httplib::Request& request, httplib::Response& response)
{
    serveStatus(request, response, __LINE__, [](nlohmann::json& reply) {
        manager().cardLoadStart();
        reply = manager().cardLoadStatus().serialize();
    });
}

void RFIDCardEndpoints::handleRFIDCardLoadCancel(const httplib::Request& request, httplib::Response& response)
{
    serveStatus(request, response, __LINE__, [](nlohmann::json&) { manager().cardLoadStop(); });
}

void RFIDCardEndpoints::handleRFIDCardLoadStatus(const httplib::Request& request, httplib::Response& response)
{
    serveStatus(request, response, __LINE__,
                [](nlohmann::json& reply) { reply = manager().cardLoadStatus().serialize(); });
}

void RFIDCardEndpoints::handleRFIDCardAdd(const httplib::Request& request, httplib::Response& response)
{
    serveStatus(request, response, __LINE__, [&](nlohmann::json& reply) {
        const nlohmann::json body = parseBody(request);
        requireTexts(body, {"uid", "name"});
        // An empty uid names no card a reader can read.
        const auto uid = body.find("uid");
        if (uid != body.end() && uid->get_ref<const std::string&>().empty()) {
            throw BadBody("uid must not be empty", "uid");
        }
        rfid::RFIDCardData card;
        const stl::ErrorE parsed = card.deserialize(body);
        if (parsed != stl::ErrorE::Ok) {
            warnFailure(__LINE__, parsed);
            replyStatus(response, reply, 400, kStatusGeneralError);
            return;
        }
        cp::InternalId id;
        stl::ErrorE added = stl::ErrorE::Ok;
        {
            stl::LockGuard<stl::Mutex> guard(manager().lock());
            added = manager()._cardAdd(card, id);
        }
        if (added == stl::ErrorE::ItemAlreadyExists) {
            warnFailure(__LINE__, added);
            reply = {{"status", kStatusInvalidArguments}, {"error", "RFID card with this uid already exists"}};
            response.status = 409;
            return;
        }
        if (added != stl::ErrorE::Ok) {
            warnFailure(__LINE__, added);
            replyStatus(response, reply, 500, kStatusGeneralError);
            return;
        }
        // The store draws the card's identifier; the uid is stored once, so it names this card.
        reply = {{"success", true}};
        if (id.isSet()) {
            reply["internal_id"] = id.value();
        }
    });
}

void RFIDCardEndpoints::handleRFIDEdit(const httplib::Request& request, httplib::Response& response)
{
    serveStatus(request, response, __LINE__, [&](nlohmann::json& reply) {
        const nlohmann::json body = parseBody(request);
        requireTexts(body, {"uid", "name"});
        if (!body.is_object() || !body.contains("uid")) {
            warnMissingArgument(__LINE__);
            replyStatus(response, reply, 400, kStatusInvalidArguments);
            return;
        }
        const std::string uidText = body.at("uid").get<std::string>();
        rfid::RFIDCardConfig settings;
        const stl::ErrorE parsed = settings.deserialize(body);
        if (parsed != stl::ErrorE::Ok) {
            warnFailure(__LINE__, parsed);
            replyStatus(response, reply, 400, kStatusGeneralError);
            return;
        }
        const stl::ErrorE edited = manager().cardEdit(stl::String(uidText.c_str(), uidText.size()), settings);
        if (edited != stl::ErrorE::Ok) {
            warnFailure(__LINE__, edited);
            replyStatus(response, reply, 500, kStatusGeneralError);
        }
    });
}

void RFIDCardEndpoints::handleRFIDCardDelete(const httplib::Request& request, httplib::Response& response)
{
    serveStatus(request, response, __LINE__, [&](nlohmann::json& reply) {
        const nlohmann::json body = parseBody(request);
        stl::String uid;
        if (!readText(body, "uid", uid, response, reply, __LINE__)) {
            return;
        }
        stl::LockGuard<stl::Mutex> deleting(s_deleteLock);
        // Only a stored card is deleted: an unknown uid changes no count and raises no event.
        rfid::RFIDCardData card;
        stl::ErrorE result = manager().cardGetByUID(uid, card);
        if (result == stl::ErrorE::NotFound) {
            return;
        }
        if (result == stl::ErrorE::Ok) {
            result = manager().cardDelete(uid);
        }
        if (result != stl::ErrorE::Ok) {
            replyStatusFailure(response, reply, __LINE__, result, 500);
        }
    });
}

void RFIDCardEndpoints::handleRFIDCardGetByUID(const httplib::Request& request, httplib::Response& response)
{
    serveStatus(request, response, __LINE__, [&](nlohmann::json& reply) {
        const nlohmann::json body = parseBody(request);
        stl::String uid;
        if (!readText(body, "uid", uid, response, reply, __LINE__)) {
            return;
        }
        rfid::RFIDCardData card;
        replyLookUp(manager().cardGetByUID(uid, card), card, response, reply, __LINE__);
    });
}

void RFIDCardEndpoints::handleRFIDCardGetByName(const httplib::Request& request, httplib::Response& response)
{
    serveStatus(request, response, __LINE__, [&](nlohmann::json& reply) {
        const nlohmann::json body = parseBody(request);
        stl::String name;
        if (!readText(body, "name", name, response, reply, __LINE__)) {
            return;
        }
        rfid::RFIDCardData card;
        stl::ErrorE result = stl::ErrorE::Ok;
        {
            stl::LockGuard<stl::Mutex> guard(manager().lock());
            result = ZARNDatabase::instance().getRFIDCardByName(name, card);
        }
        replyLookUp(result, card, response, reply, __LINE__);
    });
}

void RFIDCardEndpoints::handleRFIDCardList(const httplib::Request& request, httplib::Response& response)
{
    serveStatus(request, response, __LINE__, [&](nlohmann::json& reply) {
        const nlohmann::json body = parseBody(request);
        uint64_t offset = 0;
        uint64_t limit = 0;
        if (!readPageNumber(body, "offset", offset, response, reply, __LINE__) ||
            !readPageNumber(body, "limit", limit, response, reply, __LINE__)) {
            return;
        }
        std::vector<rfid::RFIDCardData> cards;
        stl::ErrorE result = stl::ErrorE::Ok;
        {
            stl::LockGuard<stl::Mutex> guard(manager().lock());
            result = ZARNDatabase::instance().getRFIDCardList(cards, offset, limit);
        }
        if (result != stl::ErrorE::Ok) {
            warnFailure(__LINE__, result);
            replyStatus(response, reply, 500, kStatusGeneralError);
            return;
        }
        reply = {
            {"limit", limit}, {"offset", offset}, {"rfid_cards", summaries(cards)}, {"total", manager().cardCount()}};
    });
}

void RFIDCardEndpoints::handleRFIDCardSearchByName(const httplib::Request& request, httplib::Response& response)
{
    serveStatus(request, response, __LINE__, [&](nlohmann::json& reply) {
        const nlohmann::json body = parseBody(request);
        stl::String name;
        if (!readText(body, "name", name, response, reply, __LINE__)) {
            return;
        }
        unsigned long limit = kSearchDefaultLimit;
        const auto limitIt = body.find("limit");
        if (limitIt != body.end() && limitIt->is_number_unsigned()) {
            const uint64_t asked = limitIt->get<uint64_t>();
            if (asked >= 1 && asked <= kSearchMaxLimit) {
                limit = static_cast<unsigned long>(asked);
            }
        }
        std::vector<rfid::RFIDCardData> cards;
        const stl::ErrorE result = manager().cardSearchByName(name, limit, cards);
        if (result != stl::ErrorE::Ok) {
            warnFailure(__LINE__, result);
            replyStatus(response, reply, 500, kStatusGeneralError);
            return;
        }
        const size_t total = cards.size();
        reply = {{"rfid_cards", summaries(cards)}, {"total", total}};
    });
}

void registerRFIDCardRoutes(Router& router)
{
    router.add(MethodE::Post, "/rfid/card/add", RFIDCardEndpoints::handleRFIDCardAdd);
    router.add(MethodE::Get, "/rfid/card/load/start", RFIDCardEndpoints::handleRFIDCardLoadStart);
    router.add(MethodE::Get, "/rfid/card/load/cancel", RFIDCardEndpoints::handleRFIDCardLoadCancel);
    router.add(MethodE::Get, "/rfid/card/load/status", RFIDCardEndpoints::handleRFIDCardLoadStatus);
    router.add(MethodE::Post, "/rfid/card/edit", RFIDCardEndpoints::handleRFIDEdit);
    router.add(MethodE::Post, "/rfid/card/list", RFIDCardEndpoints::handleRFIDCardList);
    router.add(MethodE::Post, "/rfid/card/delete", RFIDCardEndpoints::handleRFIDCardDelete);
    router.add(MethodE::Post, "/rfid/card/get-by-uid", RFIDCardEndpoints::handleRFIDCardGetByUID);
    router.add(MethodE::Post, "/rfid/card/get-by-name", RFIDCardEndpoints::handleRFIDCardGetByName);
    router.add(MethodE::Post, "/rfid/card/search-by-name", RFIDCardEndpoints::handleRFIDCardSearchByName);
}

}  // namespace zarn::http
