// "rfid_card_add_start", "rfid_card_add_cancel", "rfid_card_add_status", "rfid_card_add",
// "rfid_card_edit" and "rfid_card_delete": the card whitelist and card learning.
#include <string>

#include "handlers.h"
#include "log/logging.h"
#include "stl/mutex.h"
#include "stl/time.h"
#include "zarn/error_status.h"
#include "zarn/rfid/rfid_manager.h"
#include "zarn/zarn_database.h"

namespace zarn::cloud::detail {

namespace {

// An integer "expire_at" (milliseconds since the epoch; 0 or less: the card does not expire).
stl::Optional<long> readExpiry(const json& object)
{
    const json* value = member(object, "expire_at");
    if (value == nullptr || !(value->is_number_integer() || value->is_number_unsigned())) {
        return {};
    }
    if (value->is_number_unsigned() && value->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
        return {};
    }
    return static_cast<long>(value->get<int64_t>());
}

// The card whose identifier "args" names; none after the reply.
stl::Optional<rfid::RFIDCardData> readStoredCard(CloudStreamComAdapter& adapter, const json& args, const char* command)
{
    const json* value = member(args, "internal_id");
    if (value == nullptr) {
        replyMissing(adapter, std::string(command) + "/args.internal_id", nullptr);
        return {};
    }
    const stl::Optional<cp::InternalId> id = readInternalId(*value);
    if (!id.hasValue()) {
        replyBadInternalId(adapter);
        return {};
    }
    rfid::RFIDCardData card;
    if (ZARNDatabase::instance().getRFIDCardByInternalId(*id, card) != stl::ErrorE::Ok) {
        replyFailure(adapter, "RFID card not found", "resource_not_found", stl::ErrorE::NotFound);
        return {};
    }
    return card;
}

}  // namespace

void rfidCardAddStart(CloudStreamComAdapter& adapter, const json& /*request*/, const CommandContext& /*context*/)
{
    LOG_DEBUG("Processing rfid_card_add_start");
    rfid::RFIDManager::instance().cardLoadStart();
    adapter._sendOkResponse();
}

void rfidCardAddCancel(CloudStreamComAdapter& adapter, const json& /*request*/, const CommandContext& /*context*/)
{
    LOG_DEBUG("Processing rfid_card_add_cancel");
    rfid::RFIDManager::instance().cardLoadStop();
    adapter._sendOkResponse();
}

void rfidCardAddStatus(CloudStreamComAdapter& adapter, const json& /*request*/, const CommandContext& /*context*/)
{
    LOG_DEBUG("Processing rfid_card_add_status");
    adapter._sendResponse({{"data", rfid::RFIDManager::instance().cardLoadStatus().serialize()}}, stl::ErrorE::Ok);
}

void rfidCardAdd(CloudStreamComAdapter& adapter, const json& request, const CommandContext& /*context*/)
{
    logProcessing("rfid_card_add", request);
    const json* args = requireArgs(adapter, request, "rfid_card_add", nullptr);
    if (args == nullptr) {
        return;
    }
    const json* uid = member(*args, "uid");
    if (uid == nullptr || !uid->is_string()) {
        replyMissing(adapter, "rfid_card_add/args.uid", nullptr);
        return;
    }
    rfid::RFIDCardData card;
    const std::string& uidText = uid->get_ref<const std::string&>();
    card.uid.set(stl::String(uidText.c_str(), uidText.size()));
    // Milliseconds, as every other card time and the cards added through the API.
    card.added_at.set(static_cast<long>(stl::time::getUTCTimestamp().value()));
    card.active.set(true);
    if (const json* name = member(*args, "name")) {
        if (name->is_string()) {
            card.name.set(stl::String(name->get<std::string>().c_str()));
        }
    }
    const stl::Optional<long> expiry = readExpiry(*args);
    if (expiry.hasValue()) {
        card.expire_at.set(*expiry);
        card.expires.set(*expiry > 0);
    } else {
        card.expires.set(false);
    }
    if (const json* idValue = member(*args, "internal_id")) {
        const stl::Optional<cp::InternalId> id = readInternalId(*idValue);
        if (id.hasValue()) {
            card.internal_id.set(*id);
        }
    }
    rfid::RFIDManager& manager = rfid::RFIDManager::instance();
    cp::InternalId id;
    stl::ErrorE result = stl::ErrorE::Ok;
    {
        stl::LockGuard<stl::Mutex> guard(manager.lock());
        result = manager._cardAdd(card, id);
    }
    if (result != stl::ErrorE::Ok) {
        replyFailure(adapter, "Failed to add RFID card", errorToStatusString(result), result);
        return;
    }
    adapter._sendResponse({{"data", {{"internal_id", id.value()}}}}, stl::ErrorE::Ok);
}

void rfidCardEdit(CloudStreamComAdapter& adapter, const json& request, const CommandContext& /*context*/)
{
    logProcessing("rfid_card_edit", request);
    const json* args = requireArgs(adapter, request, "rfid_card_edit", nullptr);
    if (args == nullptr) {
        return;
    }
    const json* idValue = member(*args, "internal_id");
    if (idValue == nullptr) {
        replyMissing(adapter, "rfid_card_edit/args.internal_id", nullptr);
        return;
    }
    if (!readInternalId(*idValue).hasValue()) {
        replyBadInternalId(adapter);
        return;
    }
    const json* config = member(*args, "config");
    if (config == nullptr || !config->is_object()) {
        replyMissing(adapter, "rfid_card_edit/args.config", nullptr);
        return;
    }
    const json* nameValue = member(*config, "name");
    const stl::Optional<std::string> name =
        nameValue != nullptr ? readString(*nameValue) : stl::Optional<std::string>();
    const stl::Optional<long> expiry = readExpiry(*config);
    if (!name.hasValue() && !expiry.hasValue()) {
        adapter._sendErrorResponse("No editable fields provided", stl::ErrorE::MissingArgument);
        return;
    }
    const stl::Optional<rfid::RFIDCardData> card = readStoredCard(adapter, *args, "rfid_card_edit");
    if (!card.hasValue()) {
        return;
    }
    rfid::RFIDCardConfig settings;
    settings.name.set(card->name.get());
    settings.expire_at.set(card->expire_at.get());
    settings.expires.set(card->expires.get());
    settings.active.set(card->active.get());
    if (name.hasValue()) {
        settings.name.set(stl::String(name->c_str()));
    }
    if (expiry.hasValue()) {
        settings.expire_at.set(*expiry);
        settings.expires.set(*expiry > 0);
    }
    const stl::ErrorE result = rfid::RFIDManager::instance().cardEdit(card->uid.get(), settings);
    if (result != stl::ErrorE::Ok) {
        replyFailure(adapter, "Failed to edit RFID card", errorToStatusString(result), result);
        return;
    }
    replyNullOk(adapter);
}

void rfidCardDelete(CloudStreamComAdapter& adapter, const json& request, const CommandContext& /*context*/)
{
    logProcessing("rfid_card_delete", request);
    const json* args = requireArgs(adapter, request, "rfid_card_delete", nullptr);
    if (args == nullptr) {
        return;
    }
    const stl::Optional<rfid::RFIDCardData> card = readStoredCard(adapter, *args, "rfid_card_delete");
    if (!card.hasValue()) {
        return;
    }
    const stl::ErrorE result = rfid::RFIDManager::instance().cardDelete(card->uid.get());
    if (result != stl::ErrorE::Ok) {
        replyFailure(adapter, "Failed to delete RFID card", errorToStatusString(result), result);
        return;
    }
    replyNullOk(adapter);
}

}  // namespace zarn::cloud::detail
