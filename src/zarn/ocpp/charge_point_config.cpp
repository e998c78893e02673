#include "zarn/ocpp/charge_point_config.h"

#include "ocpp/helpers/ini_values.h"

float ChargePointConfig::operatingVoltage() const
{
    return ocpp::helpers::iniToFloat(text("OperatingVoltage"));
}

void ChargePointConfig::setConfigValue(const std::string& key, const std::string& value)
{
    if (m_document.set(STACK_PARAMS, key, value) && m_changeSink) {
        m_changeSink(STACK_PARAMS, key, value);
    }
}

std::string ChargePointConfig::text(const char* key) const
{
    return m_document.get(STACK_PARAMS, key);
}

unsigned int ChargePointConfig::number(const char* key) const
{
    return ocpp::helpers::iniToUnsigned(text(key));
}

bool ChargePointConfig::flag(const char* key) const
{
    return ocpp::helpers::iniToBool(text(key));
}
