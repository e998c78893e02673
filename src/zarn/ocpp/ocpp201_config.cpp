#include "zarn/ocpp/ocpp201_config.h"

#include "ocpp/helpers/ini_values.h"
#include "zarn/ocpp/ocpp_config.h"

namespace zarn {

namespace {

bool startsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

}  // namespace

unsigned int Ocpp201Config::securityProfile() const
{
    const std::string url = connexionUrl();
    const bool secure = startsWith(url, "wss://");
    if (secure && !tlsClientCertificate().empty() && !tlsClientCertificatePrivateKey().empty()) {
        return 3;
    }
    if (!basicAuthPassword().empty()) {
        if (secure) {
            return 2;
        }
        if (startsWith(url, "ws://")) {
            return 1;
        }
    }
    return 0;
}

unsigned int Ocpp201Config::meterValueSampleIntervalSec() const
{
    return ocpp::helpers::iniToUnsigned(m_document.get(OCPP_PARAMS, "MeterValueSampleInterval"));
}

unsigned int Ocpp201Config::clockAlignedDataIntervalSec() const
{
    return ocpp::helpers::iniToUnsigned(m_document.get(OCPP_PARAMS, "ClockAlignedDataInterval"));
}

std::string Ocpp201Config::text(const char* key) const
{
    return m_document.get(STACK_PARAMS, key);
}

unsigned int Ocpp201Config::number(const char* key) const
{
    return ocpp::helpers::iniToUnsigned(text(key));
}

bool Ocpp201Config::flag(const char* key) const
{
    return ocpp::helpers::iniToBool(text(key));
}

}  // namespace zarn
