// The station's OCPP 1.6 charge point: it keeps the link to the central system (registration,
// heartbeats, reconnection), sends the station's requests and serves the central system's,
// asking the events handler for what only the station knows.
//
// - StartTransaction, StopTransaction and the MeterValues of a transaction go through a queue on
//   disk, strictly in order, and survive a restart. A start the central system has not answered
//   within CallRequestTimeout is taken as Accepted with a local negative transaction id, which
//   later messages carry until the real id comes and replaces it; a late answer other than
//   Accepted then deauthorizes the transaction (when StopTransactionOnInvalidId is true). A
//   start given up after its last attempt goes with every message that carries its local id,
//   and nothing of that transaction is sent later (its stop and meter values are refused): no
//   message ever carries an id the central system did not give.
// - Transactions that a crash left open are closed at start (StopTransaction, PowerLoss).
// - StatusNotification: the latest status of each connector is sent once it has lasted
//   MinimumStatusDuration, and sent again after every Accepted boot. It waits for its turn
//   (also behind a transaction message that waits for its answer) and counts as sent once it
//   has left; the station's calls leave one at a time, each timed from when it left.
// - MeterValues: clock-aligned (ClockAlignedDataInterval) and triggered ones are made here
//   through the handler's getMeterValue; periodic ones are the station's (sendMeterValues).
// - Security events (its own and those the station reports) go to a capped security log in the
//   same database and, with SecurityEventNotificationEnabled, to the central system as
//   SecurityEventNotification: at once when registered, else after the next Accepted boot.
// - GetConfiguration and ChangeConfiguration are served through IOcppConfig (a GetConfiguration
//   naming more keys than GetConfigurationMaxKeys is refused, OccurenceConstraintViolation),
//   TriggerMessage and ClearCache here; a triggered BootNotification's answer is the
//   registration's. Reservations, smart charging and local lists are answered NotSupported;
//   everything else goes to the handler.
// - RemoteStartTransaction: Rejected for a connector that has a transaction (or whose start
//   waits for its answer); otherwise, with AuthorizeRemoteTxRequests true it is Accepted and
//   the idTag authorized with the central system first; only an Accepted idTag reaches the
//   handler.
//
// Lock: implementations are safe to call from several threads; no handler operation is called
// under a lock of theirs, and none after stop() has returned.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ocpp/chargepoint/i_charge_point_events_handler.h"
#include "ocpp/config/i_charge_point_config.h"
#include "ocpp/config/i_ocpp_config.h"
#include "ocpp/types/date_time.h"
#include "ocpp/types/ocpp16_types.h"

namespace ocpp::chargepoint {

class IChargePoint {
public:
    // A charge point over the given settings (read at every use) and handler; the three must
    // outlive it. Null when it cannot be made.
    static std::unique_ptr<IChargePoint> create(ocpp::config::IChargePointConfig& stackConfig,
                                                ocpp::config::IOcppConfig& ocppConfig,
                                                IChargePointEventsHandler& eventsHandler);

    virtual ~IChargePoint() = default;

    // The registration status of the current (or last) connection.
    virtual ocpp::types::ocpp16::RegistrationStatus getRegistrationStatus() = 0;

    // Forgets the connectors' statuses kept in memory. Before start().
    virtual bool resetConnectorData() = 0;
    // Forgets the other data kept between runs, except the queued transaction messages and the
    // open transactions (those are the central system's billing). Before start().
    virtual bool resetData() = 0;

    // Opens the database at DatabasePath and starts connecting; false when it cannot.
    virtual bool start() = 0;
    // Fails waiting calls, gives queued messages up to 2 s to leave, closes the connection and
    // joins every thread.
    virtual bool stop() = 0;
    // Closes the connection and connects again with fresh settings.
    virtual bool reconnect() = 0;

    // Authorize for an idTag (at most 20 characters: a longer one is refused unsent).
    // `answered` tells whether the central system's answer came; without one, Invalid.
    virtual ocpp::types::ocpp16::AuthorizationStatus authorize(unsigned int connectorId, const std::string& idTag,
                                                               std::string& parentIdTag, bool& answered) = 0;
    ocpp::types::ocpp16::AuthorizationStatus authorize(unsigned int connectorId, const std::string& idTag,
                                                       std::string& parentIdTag)
    {
        bool answered = false;
        return authorize(connectorId, idTag, parentIdTag, answered);
    }

    // Starts a transaction on a connector (from 1): the central system's answer, or Accepted
    // with a local negative id when none came within CallRequestTimeout.
    virtual ocpp::types::ocpp16::AuthorizationStatus startTransaction(unsigned int connectorId,
                                                                      const std::string& idTag, int& transactionId) = 0;
    // The same for a session that was already charging before: its StartTransaction carries the
    // time the session began and the energy register (whole Wh) of that time. An implementation
    // that cannot date a start back starts it now.
    virtual ocpp::types::ocpp16::AuthorizationStatus startTransactionFrom(unsigned int connectorId,
                                                                          const std::string& idTag, int meterStart,
                                                                          const ocpp::types::DateTime& timestamp,
                                                                          int& transactionId)
    {
        (void)meterStart;
        (void)timestamp;
        return startTransaction(connectorId, idTag, transactionId);
    }
    // Stops the connector's transaction (queued; Accepted once queued, Invalid without one or
    // when its start was given up).
    virtual ocpp::types::ocpp16::AuthorizationStatus stopTransaction(unsigned int connectorId, const std::string& idTag,
                                                                     ocpp::types::ocpp16::Reason reason) = 0;

    // Records a connector's status (0: the whole station); it is sent once it has lasted
    // MinimumStatusDuration. False for texts that cannot be sent.
    virtual bool statusNotification(unsigned int connectorId, ocpp::types::ocpp16::ChargePointStatus status,
                                    ocpp::types::ocpp16::ChargePointErrorCode errorCode, const std::string& info,
                                    const std::string& vendorId, const std::string& vendorErrorCode) = 0;
    // Sends meter values of a connector: queued with the transaction id while it has a
    // transaction, else sent at once.
    virtual bool sendMeterValues(unsigned int connectorId,
                                 const std::vector<ocpp::types::ocpp16::MeterValue>& values) = 0;
    // A DataTransfer; false when no answer came.
    virtual bool dataTransfer(const std::string& vendorId, const std::string& messageId, const std::string& requestData,
                              ocpp::types::ocpp16::DataTransferStatus& status, std::string& responseData) = 0;

    // Records a security event of the station: its OCPP type ("InvalidChargePointCertificate",
    // at most 50 characters) and a technical text (cut to 255; never a secret). It is kept in the
    // security log and told to the central system (see above). False when the charge point does
    // not run or the type cannot be sent; an implementation without a log keeps nothing.
    virtual bool securityEventNotification(const std::string& /*type*/, const std::string& /*techInfo*/)
    {
        return false;
    }
    // Writes the security log's events from `from` to `to` (either open) to the file `path`, for
    // a GetLog of the security log. False when no log is kept (SecurityLogMaxEntriesCount 0, or
    // the charge point does not run) or the file could not be written.
    virtual bool exportSecurityLog(const std::string& /*path*/, const std::optional<ocpp::types::DateTime>& /*from*/,
                                   const std::optional<ocpp::types::DateTime>& /*to*/)
    {
        return false;
    }
};

}  // namespace ocpp::chargepoint
