#include "ocpp/types/ocpp20_types.h"

#include "ocpp/types/ocpp20_json_io.h"

namespace ocpp::types::ocpp20 {

nlohmann::json toJson(const ACChargingParametersType& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["energyAmount"] = json_io::write(value.energyAmount);
    out["evMinCurrent"] = json_io::write(value.evMinCurrent);
    out["evMaxCurrent"] = json_io::write(value.evMaxCurrent);
    out["evMaxVoltage"] = json_io::write(value.evMaxVoltage);
    return out;
}

bool fromJson(const nlohmann::json& in, ACChargingParametersType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = ACChargingParametersType{};
    if (!json_io::field(in, "energyAmount", out.energyAmount, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "evMinCurrent", out.evMinCurrent, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "evMaxCurrent", out.evMaxCurrent, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "evMaxVoltage", out.evMaxVoltage, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const APNType& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["apn"] = json_io::write(value.apn);
    if (value.apnUserName) {
        out["apnUserName"] = json_io::write(*value.apnUserName);
    }
    if (value.apnPassword) {
        out["apnPassword"] = json_io::write(*value.apnPassword);
    }
    if (value.simPin) {
        out["simPin"] = json_io::write(*value.simPin);
    }
    if (value.preferredNetwork) {
        out["preferredNetwork"] = json_io::write(*value.preferredNetwork);
    }
    if (value.useOnlyPreferredNetwork) {
        out["useOnlyPreferredNetwork"] = json_io::write(*value.useOnlyPreferredNetwork);
    }
    out["apnAuthentication"] = json_io::write(value.apnAuthentication);
    return out;
}

bool fromJson(const nlohmann::json& in, APNType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = APNType{};
    if (!json_io::field(in, "apn", out.apn, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "apnUserName", out.apnUserName, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "apnPassword", out.apnPassword, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "simPin", out.simPin, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "preferredNetwork", out.preferredNetwork, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "useOnlyPreferredNetwork", out.useOnlyPreferredNetwork, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "apnAuthentication", out.apnAuthentication, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const AdditionalInfoType& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["additionalIdToken"] = json_io::write(value.additionalIdToken);
    out["type"] = json_io::write(value.type);
    return out;
}

bool fromJson(const nlohmann::json& in, AdditionalInfoType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = AdditionalInfoType{};
    if (!json_io::field(in, "additionalIdToken", out.additionalIdToken, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "type", out.type, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const IdTokenType& value)
{
    nlohmann::json out = nlohmann::json::object();
    if (!value.additionalInfo.empty()) {
        out["additionalInfo"] = json_io::write(value.additionalInfo);
    }
    out["idToken"] = json_io::write(value.idToken);
    out["type"] = json_io::write(value.type);
    return out;
}

bool fromJson(const nlohmann::json& in, IdTokenType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = IdTokenType{};
    if (!json_io::field(in, "additionalInfo", out.additionalInfo, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "idToken", out.idToken, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "type", out.type, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const MessageContentType& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["format"] = json_io::write(value.format);
    if (value.language) {
        out["language"] = json_io::write(*value.language);
    }
    out["content"] = json_io::write(value.content);
    return out;
}

bool fromJson(const nlohmann::json& in, MessageContentType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = MessageContentType{};
    if (!json_io::field(in, "format", out.format, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "language", out.language, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "content", out.content, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const IdTokenInfoType& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["status"] = json_io::write(value.status);
    if (value.cacheExpiryDateTime) {
        out["cacheExpiryDateTime"] = json_io::write(*value.cacheExpiryDateTime);
    }
    if (value.chargingPriority) {
        out["chargingPriority"] = json_io::write(*value.chargingPriority);
    }
    if (value.language1) {
        out["language1"] = json_io::write(*value.language1);
    }
    if (!value.evseId.empty()) {
        out["evseId"] = json_io::write(value.evseId);
    }
    if (value.groupIdToken) {
        out["groupIdToken"] = json_io::write(*value.groupIdToken);
    }
    if (value.language2) {
        out["language2"] = json_io::write(*value.language2);
    }
    if (value.personalMessage) {
        out["personalMessage"] = json_io::write(*value.personalMessage);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, IdTokenInfoType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = IdTokenInfoType{};
    if (!json_io::field(in, "status", out.status, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "cacheExpiryDateTime", out.cacheExpiryDateTime, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "chargingPriority", out.chargingPriority, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "language1", out.language1, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "evseId", out.evseId, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "groupIdToken", out.groupIdToken, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "language2", out.language2, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "personalMessage", out.personalMessage, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const AuthorizationData& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["idToken"] = json_io::write(value.idToken);
    if (value.idTokenInfo) {
        out["idTokenInfo"] = json_io::write(*value.idTokenInfo);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, AuthorizationData& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = AuthorizationData{};
    if (!json_io::field(in, "idToken", out.idToken, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "idTokenInfo", out.idTokenInfo, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const CertificateHashDataType& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["hashAlgorithm"] = json_io::write(value.hashAlgorithm);
    out["issuerNameHash"] = json_io::write(value.issuerNameHash);
    out["issuerKeyHash"] = json_io::write(value.issuerKeyHash);
    out["serialNumber"] = json_io::write(value.serialNumber);
    return out;
}

bool fromJson(const nlohmann::json& in, CertificateHashDataType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = CertificateHashDataType{};
    if (!json_io::field(in, "hashAlgorithm", out.hashAlgorithm, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "issuerNameHash", out.issuerNameHash, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "issuerKeyHash", out.issuerKeyHash, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "serialNumber", out.serialNumber, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const CertificateHashDataChainType& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["certificateHashData"] = json_io::write(value.certificateHashData);
    out["certificateType"] = json_io::write(value.certificateType);
    if (!value.childCertificateHashData.empty()) {
        out["childCertificateHashData"] = json_io::write(value.childCertificateHashData);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, CertificateHashDataChainType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = CertificateHashDataChainType{};
    if (!json_io::field(in, "certificateHashData", out.certificateHashData, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "certificateType", out.certificateType, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "childCertificateHashData", out.childCertificateHashData, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const ChargingLimitType& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["chargingLimitSource"] = json_io::write(value.chargingLimitSource);
    if (value.isGridCritical) {
        out["isGridCritical"] = json_io::write(*value.isGridCritical);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, ChargingLimitType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = ChargingLimitType{};
    if (!json_io::field(in, "chargingLimitSource", out.chargingLimitSource, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "isGridCritical", out.isGridCritical, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const DCChargingParametersType& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["evMaxCurrent"] = json_io::write(value.evMaxCurrent);
    out["evMaxVoltage"] = json_io::write(value.evMaxVoltage);
    if (value.energyAmount) {
        out["energyAmount"] = json_io::write(*value.energyAmount);
    }
    if (value.evMaxPower) {
        out["evMaxPower"] = json_io::write(*value.evMaxPower);
    }
    if (value.stateOfCharge) {
        out["stateOfCharge"] = json_io::write(*value.stateOfCharge);
    }
    if (value.evEnergyCapacity) {
        out["evEnergyCapacity"] = json_io::write(*value.evEnergyCapacity);
    }
    if (value.fullSoC) {
        out["fullSoC"] = json_io::write(*value.fullSoC);
    }
    if (value.bulkSoC) {
        out["bulkSoC"] = json_io::write(*value.bulkSoC);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, DCChargingParametersType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = DCChargingParametersType{};
    if (!json_io::field(in, "evMaxCurrent", out.evMaxCurrent, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "evMaxVoltage", out.evMaxVoltage, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "energyAmount", out.energyAmount, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "evMaxPower", out.evMaxPower, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "stateOfCharge", out.stateOfCharge, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "evEnergyCapacity", out.evEnergyCapacity, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "fullSoC", out.fullSoC, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "bulkSoC", out.bulkSoC, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const ChargingNeedsType& value)
{
    nlohmann::json out = nlohmann::json::object();
    if (value.acChargingParameters) {
        out["acChargingParameters"] = json_io::write(*value.acChargingParameters);
    }
    if (value.dcChargingParameters) {
        out["dcChargingParameters"] = json_io::write(*value.dcChargingParameters);
    }
    out["requestedEnergyTransfer"] = json_io::write(value.requestedEnergyTransfer);
    if (value.departureTime) {
        out["departureTime"] = json_io::write(*value.departureTime);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, ChargingNeedsType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = ChargingNeedsType{};
    if (!json_io::field(in, "acChargingParameters", out.acChargingParameters, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "dcChargingParameters", out.dcChargingParameters, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "requestedEnergyTransfer", out.requestedEnergyTransfer, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "departureTime", out.departureTime, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const ChargingProfileCriterionType& value)
{
    nlohmann::json out = nlohmann::json::object();
    if (value.chargingProfilePurpose) {
        out["chargingProfilePurpose"] = json_io::write(*value.chargingProfilePurpose);
    }
    if (value.stackLevel) {
        out["stackLevel"] = json_io::write(*value.stackLevel);
    }
    if (!value.chargingProfileId.empty()) {
        out["chargingProfileId"] = json_io::write(value.chargingProfileId);
    }
    if (!value.chargingLimitSource.empty()) {
        out["chargingLimitSource"] = json_io::write(value.chargingLimitSource);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, ChargingProfileCriterionType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = ChargingProfileCriterionType{};
    if (!json_io::field(in, "chargingProfilePurpose", out.chargingProfilePurpose, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "stackLevel", out.stackLevel, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "chargingProfileId", out.chargingProfileId, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "chargingLimitSource", out.chargingLimitSource, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const ChargingSchedulePeriodType& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["startPeriod"] = json_io::write(value.startPeriod);
    out["limit"] = json_io::write(value.limit);
    if (value.numberPhases) {
        out["numberPhases"] = json_io::write(*value.numberPhases);
    }
    if (value.phaseToUse) {
        out["phaseToUse"] = json_io::write(*value.phaseToUse);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, ChargingSchedulePeriodType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = ChargingSchedulePeriodType{};
    if (!json_io::field(in, "startPeriod", out.startPeriod, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "limit", out.limit, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "numberPhases", out.numberPhases, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "phaseToUse", out.phaseToUse, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const RelativeTimeIntervalType& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["start"] = json_io::write(value.start);
    if (value.duration) {
        out["duration"] = json_io::write(*value.duration);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, RelativeTimeIntervalType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = RelativeTimeIntervalType{};
    if (!json_io::field(in, "start", out.start, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "duration", out.duration, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const CostType& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["costKind"] = json_io::write(value.costKind);
    out["amount"] = json_io::write(value.amount);
    if (value.amountMultiplier) {
        out["amountMultiplier"] = json_io::write(*value.amountMultiplier);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, CostType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = CostType{};
    if (!json_io::field(in, "costKind", out.costKind, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "amount", out.amount, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "amountMultiplier", out.amountMultiplier, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const ConsumptionCostType& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["startValue"] = json_io::write(value.startValue);
    out["cost"] = json_io::write(value.cost);
    return out;
}

bool fromJson(const nlohmann::json& in, ConsumptionCostType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = ConsumptionCostType{};
    if (!json_io::field(in, "startValue", out.startValue, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "cost", out.cost, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const SalesTariffEntryType& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["relativeTimeInterval"] = json_io::write(value.relativeTimeInterval);
    if (value.ePriceLevel) {
        out["ePriceLevel"] = json_io::write(*value.ePriceLevel);
    }
    if (!value.consumptionCost.empty()) {
        out["consumptionCost"] = json_io::write(value.consumptionCost);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, SalesTariffEntryType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = SalesTariffEntryType{};
    if (!json_io::field(in, "relativeTimeInterval", out.relativeTimeInterval, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "ePriceLevel", out.ePriceLevel, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "consumptionCost", out.consumptionCost, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const SalesTariffType& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["id"] = json_io::write(value.id);
    if (value.salesTariffDescription) {
        out["salesTariffDescription"] = json_io::write(*value.salesTariffDescription);
    }
    if (value.numEPriceLevels) {
        out["numEPriceLevels"] = json_io::write(*value.numEPriceLevels);
    }
    out["salesTariffEntry"] = json_io::write(value.salesTariffEntry);
    return out;
}

bool fromJson(const nlohmann::json& in, SalesTariffType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = SalesTariffType{};
    if (!json_io::field(in, "id", out.id, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "salesTariffDescription", out.salesTariffDescription, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "numEPriceLevels", out.numEPriceLevels, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "salesTariffEntry", out.salesTariffEntry, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const ChargingScheduleType& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["id"] = json_io::write(value.id);
    if (value.startSchedule) {
        out["startSchedule"] = json_io::write(*value.startSchedule);
    }
    if (value.duration) {
        out["duration"] = json_io::write(*value.duration);
    }
    out["chargingRateUnit"] = json_io::write(value.chargingRateUnit);
    out["chargingSchedulePeriod"] = json_io::write(value.chargingSchedulePeriod);
    if (value.minChargingRate) {
        out["minChargingRate"] = json_io::write(*value.minChargingRate);
    }
    if (value.salesTariff) {
        out["salesTariff"] = json_io::write(*value.salesTariff);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, ChargingScheduleType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = ChargingScheduleType{};
    if (!json_io::field(in, "id", out.id, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "startSchedule", out.startSchedule, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "duration", out.duration, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "chargingRateUnit", out.chargingRateUnit, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "chargingSchedulePeriod", out.chargingSchedulePeriod, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "minChargingRate", out.minChargingRate, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "salesTariff", out.salesTariff, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const ChargingProfileType& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["id"] = json_io::write(value.id);
    out["stackLevel"] = json_io::write(value.stackLevel);
    out["chargingProfilePurpose"] = json_io::write(value.chargingProfilePurpose);
    out["chargingProfileKind"] = json_io::write(value.chargingProfileKind);
    if (value.recurrencyKind) {
        out["recurrencyKind"] = json_io::write(*value.recurrencyKind);
    }
    if (value.validFrom) {
        out["validFrom"] = json_io::write(*value.validFrom);
    }
    if (value.validTo) {
        out["validTo"] = json_io::write(*value.validTo);
    }
    out["chargingSchedule"] = json_io::write(value.chargingSchedule);
    if (value.transactionId) {
        out["transactionId"] = json_io::write(*value.transactionId);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, ChargingProfileType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = ChargingProfileType{};
    if (!json_io::field(in, "id", out.id, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "stackLevel", out.stackLevel, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "chargingProfilePurpose", out.chargingProfilePurpose, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "chargingProfileKind", out.chargingProfileKind, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "recurrencyKind", out.recurrencyKind, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "validFrom", out.validFrom, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "validTo", out.validTo, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "chargingSchedule", out.chargingSchedule, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "transactionId", out.transactionId, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const ModemType& value)
{
    nlohmann::json out = nlohmann::json::object();
    if (value.iccid) {
        out["iccid"] = json_io::write(*value.iccid);
    }
    if (value.imsi) {
        out["imsi"] = json_io::write(*value.imsi);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, ModemType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = ModemType{};
    if (!json_io::field(in, "iccid", out.iccid, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "imsi", out.imsi, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const ChargingStationType& value)
{
    nlohmann::json out = nlohmann::json::object();
    if (value.serialNumber) {
        out["serialNumber"] = json_io::write(*value.serialNumber);
    }
    out["model"] = json_io::write(value.model);
    if (value.modem) {
        out["modem"] = json_io::write(*value.modem);
    }
    out["vendorName"] = json_io::write(value.vendorName);
    if (value.firmwareVersion) {
        out["firmwareVersion"] = json_io::write(*value.firmwareVersion);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, ChargingStationType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = ChargingStationType{};
    if (!json_io::field(in, "serialNumber", out.serialNumber, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "model", out.model, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "modem", out.modem, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "vendorName", out.vendorName, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "firmwareVersion", out.firmwareVersion, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const ClearChargingProfileType& value)
{
    nlohmann::json out = nlohmann::json::object();
    if (value.evseId) {
        out["evseId"] = json_io::write(*value.evseId);
    }
    if (value.chargingProfilePurpose) {
        out["chargingProfilePurpose"] = json_io::write(*value.chargingProfilePurpose);
    }
    if (value.stackLevel) {
        out["stackLevel"] = json_io::write(*value.stackLevel);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, ClearChargingProfileType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = ClearChargingProfileType{};
    if (!json_io::field(in, "evseId", out.evseId, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "chargingProfilePurpose", out.chargingProfilePurpose, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "stackLevel", out.stackLevel, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const StatusInfoType& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["reasonCode"] = json_io::write(value.reasonCode);
    if (value.additionalInfo) {
        out["additionalInfo"] = json_io::write(*value.additionalInfo);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, StatusInfoType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = StatusInfoType{};
    if (!json_io::field(in, "reasonCode", out.reasonCode, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "additionalInfo", out.additionalInfo, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const ClearMonitoringResultType& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["status"] = json_io::write(value.status);
    out["id"] = json_io::write(value.id);
    if (value.statusInfo) {
        out["statusInfo"] = json_io::write(*value.statusInfo);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, ClearMonitoringResultType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = ClearMonitoringResultType{};
    if (!json_io::field(in, "status", out.status, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "id", out.id, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "statusInfo", out.statusInfo, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const EVSEType& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["id"] = json_io::write(value.id);
    if (value.connectorId) {
        out["connectorId"] = json_io::write(*value.connectorId);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, EVSEType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = EVSEType{};
    if (!json_io::field(in, "id", out.id, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "connectorId", out.connectorId, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const ComponentType& value)
{
    nlohmann::json out = nlohmann::json::object();
    if (value.evse) {
        out["evse"] = json_io::write(*value.evse);
    }
    out["name"] = json_io::write(value.name);
    if (value.instance) {
        out["instance"] = json_io::write(*value.instance);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, ComponentType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = ComponentType{};
    if (!json_io::field(in, "evse", out.evse, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "name", out.name, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "instance", out.instance, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const VariableType& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["name"] = json_io::write(value.name);
    if (value.instance) {
        out["instance"] = json_io::write(*value.instance);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, VariableType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = VariableType{};
    if (!json_io::field(in, "name", out.name, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "instance", out.instance, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const ComponentVariableType& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["component"] = json_io::write(value.component);
    if (value.variable) {
        out["variable"] = json_io::write(*value.variable);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, ComponentVariableType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = ComponentVariableType{};
    if (!json_io::field(in, "component", out.component, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "variable", out.variable, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const CompositeScheduleType& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["chargingSchedulePeriod"] = json_io::write(value.chargingSchedulePeriod);
    out["evseId"] = json_io::write(value.evseId);
    out["duration"] = json_io::write(value.duration);
    out["scheduleStart"] = json_io::write(value.scheduleStart);
    out["chargingRateUnit"] = json_io::write(value.chargingRateUnit);
    return out;
}

bool fromJson(const nlohmann::json& in, CompositeScheduleType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = CompositeScheduleType{};
    if (!json_io::field(in, "chargingSchedulePeriod", out.chargingSchedulePeriod, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "evseId", out.evseId, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "duration", out.duration, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "scheduleStart", out.scheduleStart, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "chargingRateUnit", out.chargingRateUnit, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const EventDataType& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["eventId"] = json_io::write(value.eventId);
    out["timestamp"] = json_io::write(value.timestamp);
    out["trigger"] = json_io::write(value.trigger);
    if (value.cause) {
        out["cause"] = json_io::write(*value.cause);
    }
    out["actualValue"] = json_io::write(value.actualValue);
    if (value.techCode) {
        out["techCode"] = json_io::write(*value.techCode);
    }
    if (value.techInfo) {
        out["techInfo"] = json_io::write(*value.techInfo);
    }
    if (value.cleared) {
        out["cleared"] = json_io::write(*value.cleared);
    }
    if (value.transactionId) {
        out["transactionId"] = json_io::write(*value.transactionId);
    }
    out["component"] = json_io::write(value.component);
    if (value.variableMonitoringId) {
        out["variableMonitoringId"] = json_io::write(*value.variableMonitoringId);
    }
    out["eventNotificationType"] = json_io::write(value.eventNotificationType);
    out["variable"] = json_io::write(value.variable);
    return out;
}

bool fromJson(const nlohmann::json& in, EventDataType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = EventDataType{};
    if (!json_io::field(in, "eventId", out.eventId, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "timestamp", out.timestamp, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "trigger", out.trigger, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "cause", out.cause, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "actualValue", out.actualValue, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "techCode", out.techCode, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "techInfo", out.techInfo, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "cleared", out.cleared, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "transactionId", out.transactionId, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "component", out.component, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "variableMonitoringId", out.variableMonitoringId, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "eventNotificationType", out.eventNotificationType, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "variable", out.variable, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const FirmwareType& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["location"] = json_io::write(value.location);
    out["retrieveDateTime"] = json_io::write(value.retrieveDateTime);
    if (value.installDateTime) {
        out["installDateTime"] = json_io::write(*value.installDateTime);
    }
    if (value.signingCertificate) {
        out["signingCertificate"] = json_io::write(*value.signingCertificate);
    }
    if (value.signature) {
        out["signature"] = json_io::write(*value.signature);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, FirmwareType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = FirmwareType{};
    if (!json_io::field(in, "location", out.location, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "retrieveDateTime", out.retrieveDateTime, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "installDateTime", out.installDateTime, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "signingCertificate", out.signingCertificate, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "signature", out.signature, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const GetVariableDataType& value)
{
    nlohmann::json out = nlohmann::json::object();
    if (value.attributeType) {
        out["attributeType"] = json_io::write(*value.attributeType);
    }
    out["component"] = json_io::write(value.component);
    out["variable"] = json_io::write(value.variable);
    return out;
}

bool fromJson(const nlohmann::json& in, GetVariableDataType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = GetVariableDataType{};
    if (!json_io::field(in, "attributeType", out.attributeType, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "component", out.component, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "variable", out.variable, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const GetVariableResultType& value)
{
    nlohmann::json out = nlohmann::json::object();
    if (value.attributeStatusInfo) {
        out["attributeStatusInfo"] = json_io::write(*value.attributeStatusInfo);
    }
    out["attributeStatus"] = json_io::write(value.attributeStatus);
    if (value.attributeType) {
        out["attributeType"] = json_io::write(*value.attributeType);
    }
    if (value.attributeValue) {
        out["attributeValue"] = json_io::write(*value.attributeValue);
    }
    out["component"] = json_io::write(value.component);
    out["variable"] = json_io::write(value.variable);
    return out;
}

bool fromJson(const nlohmann::json& in, GetVariableResultType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = GetVariableResultType{};
    if (!json_io::field(in, "attributeStatusInfo", out.attributeStatusInfo, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "attributeStatus", out.attributeStatus, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "attributeType", out.attributeType, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "attributeValue", out.attributeValue, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "component", out.component, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "variable", out.variable, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const LogParametersType& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["remoteLocation"] = json_io::write(value.remoteLocation);
    if (value.oldestTimestamp) {
        out["oldestTimestamp"] = json_io::write(*value.oldestTimestamp);
    }
    if (value.latestTimestamp) {
        out["latestTimestamp"] = json_io::write(*value.latestTimestamp);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, LogParametersType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = LogParametersType{};
    if (!json_io::field(in, "remoteLocation", out.remoteLocation, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "oldestTimestamp", out.oldestTimestamp, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "latestTimestamp", out.latestTimestamp, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const MessageInfoType& value)
{
    nlohmann::json out = nlohmann::json::object();
    if (value.display) {
        out["display"] = json_io::write(*value.display);
    }
    out["id"] = json_io::write(value.id);
    out["priority"] = json_io::write(value.priority);
    if (value.state) {
        out["state"] = json_io::write(*value.state);
    }
    if (value.startDateTime) {
        out["startDateTime"] = json_io::write(*value.startDateTime);
    }
    if (value.endDateTime) {
        out["endDateTime"] = json_io::write(*value.endDateTime);
    }
    if (value.transactionId) {
        out["transactionId"] = json_io::write(*value.transactionId);
    }
    out["message"] = json_io::write(value.message);
    return out;
}

bool fromJson(const nlohmann::json& in, MessageInfoType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = MessageInfoType{};
    if (!json_io::field(in, "display", out.display, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "id", out.id, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "priority", out.priority, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "state", out.state, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "startDateTime", out.startDateTime, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "endDateTime", out.endDateTime, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "transactionId", out.transactionId, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "message", out.message, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const SignedMeterValueType& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["signedMeterData"] = json_io::write(value.signedMeterData);
    out["signingMethod"] = json_io::write(value.signingMethod);
    out["encodingMethod"] = json_io::write(value.encodingMethod);
    out["publicKey"] = json_io::write(value.publicKey);
    return out;
}

bool fromJson(const nlohmann::json& in, SignedMeterValueType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = SignedMeterValueType{};
    if (!json_io::field(in, "signedMeterData", out.signedMeterData, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "signingMethod", out.signingMethod, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "encodingMethod", out.encodingMethod, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "publicKey", out.publicKey, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const UnitOfMeasureType& value)
{
    nlohmann::json out = nlohmann::json::object();
    if (value.unit) {
        out["unit"] = json_io::write(*value.unit);
    }
    if (value.multiplier) {
        out["multiplier"] = json_io::write(*value.multiplier);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, UnitOfMeasureType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = UnitOfMeasureType{};
    if (!json_io::field(in, "unit", out.unit, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "multiplier", out.multiplier, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const SampledValueType& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["value"] = json_io::write(value.value);
    if (value.context) {
        out["context"] = json_io::write(*value.context);
    }
    if (value.measurand) {
        out["measurand"] = json_io::write(*value.measurand);
    }
    if (value.phase) {
        out["phase"] = json_io::write(*value.phase);
    }
    if (value.location) {
        out["location"] = json_io::write(*value.location);
    }
    if (value.signedMeterValue) {
        out["signedMeterValue"] = json_io::write(*value.signedMeterValue);
    }
    if (value.unitOfMeasure) {
        out["unitOfMeasure"] = json_io::write(*value.unitOfMeasure);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, SampledValueType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = SampledValueType{};
    if (!json_io::field(in, "value", out.value, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "context", out.context, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "measurand", out.measurand, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "phase", out.phase, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "location", out.location, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "signedMeterValue", out.signedMeterValue, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "unitOfMeasure", out.unitOfMeasure, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const MeterValueType& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["sampledValue"] = json_io::write(value.sampledValue);
    out["timestamp"] = json_io::write(value.timestamp);
    return out;
}

bool fromJson(const nlohmann::json& in, MeterValueType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = MeterValueType{};
    if (!json_io::field(in, "sampledValue", out.sampledValue, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "timestamp", out.timestamp, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const VariableMonitoringType& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["id"] = json_io::write(value.id);
    out["transaction"] = json_io::write(value.transaction);
    out["value"] = json_io::write(value.value);
    out["type"] = json_io::write(value.type);
    out["severity"] = json_io::write(value.severity);
    return out;
}

bool fromJson(const nlohmann::json& in, VariableMonitoringType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = VariableMonitoringType{};
    if (!json_io::field(in, "id", out.id, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "transaction", out.transaction, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "value", out.value, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "type", out.type, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "severity", out.severity, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const MonitoringDataType& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["component"] = json_io::write(value.component);
    out["variable"] = json_io::write(value.variable);
    out["variableMonitoring"] = json_io::write(value.variableMonitoring);
    return out;
}

bool fromJson(const nlohmann::json& in, MonitoringDataType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = MonitoringDataType{};
    if (!json_io::field(in, "component", out.component, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "variable", out.variable, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "variableMonitoring", out.variableMonitoring, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const VPNType& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["server"] = json_io::write(value.server);
    out["user"] = json_io::write(value.user);
    if (value.group) {
        out["group"] = json_io::write(*value.group);
    }
    out["password"] = json_io::write(value.password);
    out["key"] = json_io::write(value.key);
    out["type"] = json_io::write(value.type);
    return out;
}

bool fromJson(const nlohmann::json& in, VPNType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = VPNType{};
    if (!json_io::field(in, "server", out.server, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "user", out.user, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "group", out.group, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "password", out.password, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "key", out.key, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "type", out.type, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const NetworkConnectionProfileType& value)
{
    nlohmann::json out = nlohmann::json::object();
    if (value.apn) {
        out["apn"] = json_io::write(*value.apn);
    }
    out["ocppVersion"] = json_io::write(value.ocppVersion);
    out["ocppTransport"] = json_io::write(value.ocppTransport);
    out["ocppCsmsUrl"] = json_io::write(value.ocppCsmsUrl);
    out["messageTimeout"] = json_io::write(value.messageTimeout);
    out["securityProfile"] = json_io::write(value.securityProfile);
    out["ocppInterface"] = json_io::write(value.ocppInterface);
    if (value.vpn) {
        out["vpn"] = json_io::write(*value.vpn);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, NetworkConnectionProfileType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = NetworkConnectionProfileType{};
    if (!json_io::field(in, "apn", out.apn, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "ocppVersion", out.ocppVersion, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "ocppTransport", out.ocppTransport, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "ocppCsmsUrl", out.ocppCsmsUrl, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "messageTimeout", out.messageTimeout, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "securityProfile", out.securityProfile, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "ocppInterface", out.ocppInterface, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "vpn", out.vpn, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const OCSPRequestDataType& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["hashAlgorithm"] = json_io::write(value.hashAlgorithm);
    out["issuerNameHash"] = json_io::write(value.issuerNameHash);
    out["issuerKeyHash"] = json_io::write(value.issuerKeyHash);
    out["serialNumber"] = json_io::write(value.serialNumber);
    out["responderURL"] = json_io::write(value.responderURL);
    return out;
}

bool fromJson(const nlohmann::json& in, OCSPRequestDataType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = OCSPRequestDataType{};
    if (!json_io::field(in, "hashAlgorithm", out.hashAlgorithm, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "issuerNameHash", out.issuerNameHash, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "issuerKeyHash", out.issuerKeyHash, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "serialNumber", out.serialNumber, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "responderURL", out.responderURL, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const VariableAttributeType& value)
{
    nlohmann::json out = nlohmann::json::object();
    if (value.type) {
        out["type"] = json_io::write(*value.type);
    }
    if (value.value) {
        out["value"] = json_io::write(*value.value);
    }
    if (value.mutability) {
        out["mutability"] = json_io::write(*value.mutability);
    }
    if (value.persistent) {
        out["persistent"] = json_io::write(*value.persistent);
    }
    if (value.constant) {
        out["constant"] = json_io::write(*value.constant);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, VariableAttributeType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = VariableAttributeType{};
    if (!json_io::field(in, "type", out.type, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "value", out.value, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "mutability", out.mutability, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "persistent", out.persistent, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "constant", out.constant, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const VariableCharacteristicsType& value)
{
    nlohmann::json out = nlohmann::json::object();
    if (value.unit) {
        out["unit"] = json_io::write(*value.unit);
    }
    out["dataType"] = json_io::write(value.dataType);
    if (value.minLimit) {
        out["minLimit"] = json_io::write(*value.minLimit);
    }
    if (value.maxLimit) {
        out["maxLimit"] = json_io::write(*value.maxLimit);
    }
    if (value.valuesList) {
        out["valuesList"] = json_io::write(*value.valuesList);
    }
    out["supportsMonitoring"] = json_io::write(value.supportsMonitoring);
    return out;
}

bool fromJson(const nlohmann::json& in, VariableCharacteristicsType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = VariableCharacteristicsType{};
    if (!json_io::field(in, "unit", out.unit, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "dataType", out.dataType, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "minLimit", out.minLimit, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "maxLimit", out.maxLimit, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "valuesList", out.valuesList, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "supportsMonitoring", out.supportsMonitoring, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const ReportDataType& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["component"] = json_io::write(value.component);
    out["variable"] = json_io::write(value.variable);
    out["variableAttribute"] = json_io::write(value.variableAttribute);
    if (value.variableCharacteristics) {
        out["variableCharacteristics"] = json_io::write(*value.variableCharacteristics);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, ReportDataType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = ReportDataType{};
    if (!json_io::field(in, "component", out.component, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "variable", out.variable, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "variableAttribute", out.variableAttribute, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "variableCharacteristics", out.variableCharacteristics, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const SetMonitoringDataType& value)
{
    nlohmann::json out = nlohmann::json::object();
    if (value.id) {
        out["id"] = json_io::write(*value.id);
    }
    if (value.transaction) {
        out["transaction"] = json_io::write(*value.transaction);
    }
    out["value"] = json_io::write(value.value);
    out["type"] = json_io::write(value.type);
    out["severity"] = json_io::write(value.severity);
    out["component"] = json_io::write(value.component);
    out["variable"] = json_io::write(value.variable);
    return out;
}

bool fromJson(const nlohmann::json& in, SetMonitoringDataType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = SetMonitoringDataType{};
    if (!json_io::field(in, "id", out.id, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "transaction", out.transaction, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "value", out.value, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "type", out.type, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "severity", out.severity, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "component", out.component, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "variable", out.variable, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const SetMonitoringResultType& value)
{
    nlohmann::json out = nlohmann::json::object();
    if (value.id) {
        out["id"] = json_io::write(*value.id);
    }
    if (value.statusInfo) {
        out["statusInfo"] = json_io::write(*value.statusInfo);
    }
    out["status"] = json_io::write(value.status);
    out["type"] = json_io::write(value.type);
    out["component"] = json_io::write(value.component);
    out["variable"] = json_io::write(value.variable);
    out["severity"] = json_io::write(value.severity);
    return out;
}

bool fromJson(const nlohmann::json& in, SetMonitoringResultType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = SetMonitoringResultType{};
    if (!json_io::field(in, "id", out.id, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "statusInfo", out.statusInfo, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "status", out.status, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "type", out.type, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "component", out.component, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "variable", out.variable, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "severity", out.severity, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const SetVariableDataType& value)
{
    nlohmann::json out = nlohmann::json::object();
    if (value.attributeType) {
        out["attributeType"] = json_io::write(*value.attributeType);
    }
    out["attributeValue"] = json_io::write(value.attributeValue);
    out["component"] = json_io::write(value.component);
    out["variable"] = json_io::write(value.variable);
    return out;
}

bool fromJson(const nlohmann::json& in, SetVariableDataType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = SetVariableDataType{};
    if (!json_io::field(in, "attributeType", out.attributeType, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "attributeValue", out.attributeValue, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "component", out.component, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "variable", out.variable, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const SetVariableResultType& value)
{
    nlohmann::json out = nlohmann::json::object();
    if (value.attributeType) {
        out["attributeType"] = json_io::write(*value.attributeType);
    }
    out["attributeStatus"] = json_io::write(value.attributeStatus);
    if (value.attributeStatusInfo) {
        out["attributeStatusInfo"] = json_io::write(*value.attributeStatusInfo);
    }
    out["component"] = json_io::write(value.component);
    out["variable"] = json_io::write(value.variable);
    return out;
}

bool fromJson(const nlohmann::json& in, SetVariableResultType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = SetVariableResultType{};
    if (!json_io::field(in, "attributeType", out.attributeType, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "attributeStatus", out.attributeStatus, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "attributeStatusInfo", out.attributeStatusInfo, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "component", out.component, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "variable", out.variable, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const TransactionType& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["transactionId"] = json_io::write(value.transactionId);
    if (value.chargingState) {
        out["chargingState"] = json_io::write(*value.chargingState);
    }
    if (value.timeSpentCharging) {
        out["timeSpentCharging"] = json_io::write(*value.timeSpentCharging);
    }
    if (value.stoppedReason) {
        out["stoppedReason"] = json_io::write(*value.stoppedReason);
    }
    if (value.remoteStartId) {
        out["remoteStartId"] = json_io::write(*value.remoteStartId);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, TransactionType& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = TransactionType{};
    if (!json_io::field(in, "transactionId", out.transactionId, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "chargingState", out.chargingState, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "timeSpentCharging", out.timeSpentCharging, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "stoppedReason", out.stoppedReason, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "remoteStartId", out.remoteStartId, false, path, error)) {
        return false;
    }
    return true;
}

}  // namespace ocpp::types::ocpp20
