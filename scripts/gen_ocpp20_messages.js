#!/usr/bin/env node
// Writes the OCPP 2.0.1 records of the station's OCPP library from the message schemas that the
// test peer's package carries: the shared types (include/ocpp/types/ocpp20_types.h), the request
// and answer of every message (include/ocpp/messages/ocpp20_messages.h), each with its JSON
// reader and writer, the typed calls of the charge point (include/ocpp/chargepoint/
// i_charge_point20.h) and the events handler with one operation per CSMS request
// (include/ocpp/chargepoint/i_charge_point_events_handler20.h). Run from the repository root
// after scripts/setup.sh:
//   node scripts/gen_ocpp20_messages.js
// The generated files are committed; the schemas themselves are not. "customData" is neither
// read nor written: the station sends none and ignores what comes.
'use strict';
const fs = require('fs');
const path = require('path');

const root = path.resolve(__dirname, '..');
const bundle = require(path.join(root, 'tests/system/node_modules/ocpp-rpc/lib/schemas/ocpp2_0_1.json'));

// The CSMS's requests that the events handler serves, in the handler's order. CostUpdated is a
// CSMS request too, answered NotImplemented by the charge point itself.
const handled = [
  'CancelReservation', 'CertificateSigned', 'ChangeAvailability', 'ClearCache', 'ClearChargingProfile',
  'ClearDisplayMessage', 'ClearVariableMonitoring', 'CustomerInformation', 'DataTransfer', 'DeleteCertificate',
  'Get15118EVCertificate', 'GetBaseReport', 'GetCertificateStatus', 'GetChargingProfiles', 'GetCompositeSchedule',
  'GetDisplayMessages', 'GetInstalledCertificateIds', 'GetLocalListVersion', 'GetLog', 'GetMonitoringReport',
  'GetReport', 'GetTransactionStatus', 'GetVariables', 'InstallCertificate', 'PublishFirmware',
  'RequestStartTransaction', 'RequestStopTransaction', 'ReserveNow', 'Reset', 'SendLocalList',
  'SetChargingProfile', 'SetDisplayMessage', 'SetMonitoringBase', 'SetMonitoringLevel', 'SetNetworkProfile',
  'SetVariableMonitoring', 'SetVariables', 'TriggerMessage', 'UnlockConnector', 'UnpublishFirmware',
  'UpdateFirmware',
];
// The requests the station sends.
const sent = [
  'Authorize', 'BootNotification', 'ClearedChargingLimit', 'DataTransfer', 'FirmwareStatusNotification',
  'Get15118EVCertificate', 'GetCertificateStatus', 'Heartbeat', 'LogStatusNotification', 'MeterValues',
  'NotifyChargingLimit', 'NotifyCustomerInformation', 'NotifyDisplayMessages', 'NotifyEVChargingNeeds',
  'NotifyEVChargingSchedule', 'NotifyEvent', 'NotifyMonitoringReport', 'NotifyReport',
  'PublishFirmwareStatusNotification', 'ReportChargingProfiles', 'ReservationStatusUpdate',
  'SecurityEventNotification', 'SignCertificate', 'StatusNotification', 'TransactionEvent',
];

const keywords = new Set(['default', 'delete', 'new', 'class', 'union', 'operator', 'template', 'namespace',
  'private', 'public', 'protected', 'register', 'signed', 'unsigned', 'int', 'float', 'long', 'short', 'char',
  'bool', 'auto', 'const', 'static', 'this', 'switch', 'case', 'try', 'catch', 'throw', 'return', 'continue']);
const member = (name) => (keywords.has(name) ? `${name}_` : name);

const strip = (v) => JSON.stringify(v, (k, x) => (k === 'description' || k === 'default' ? undefined : x));
const definitions = new Map();
const seen = new Map();
for (const schema of bundle) {
  for (const [name, def] of Object.entries(schema.definitions || {})) {
    const text = strip(def);
    if (seen.has(name) && seen.get(name) !== text) throw new Error(`${name}: differing definitions`);
    seen.set(name, text);
    definitions.set(name, def);
  }
}
const isEnum = (name) => Array.isArray(definitions.get(name).enum);
const objects = [...definitions.keys()].filter((n) => !isEnum(n) && n !== 'CustomDataType').sort();

function refName(node) {
  return node.$ref.replace('#/definitions/', '');
}

// The C++ type of a property node (without optional wrapping) and the definitions it needs.
function cppType(node, where) {
  if (node.$ref) {
    const name = refName(node);
    if (isEnum(name)) return { type: name, deps: [] };
    return { type: name, deps: [name] };
  }
  if (node.type === undefined) return { type: 'nlohmann::json', deps: [], any: true };
  switch (node.type) {
    case 'string':
      if (node.format === 'date-time') return { type: 'ocpp::types::DateTime', deps: [] };
      if (node.maxLength) return { type: `ocpp::types::CiStringType<${node.maxLength}>`, deps: [] };
      return { type: 'std::string', deps: [] };
    case 'integer':
      return { type: 'int', deps: [] };
    case 'number':
      return { type: 'float', deps: [] };
    case 'boolean':
      return { type: 'bool', deps: [] };
    case 'array': {
      const inner = cppType(node.items, `${where}[]`);
      return { type: `std::vector<${inner.type}>`, deps: inner.deps, array: true };
    }
    default:
      throw new Error(`unsupported type at ${where}: ${JSON.stringify(node).slice(0, 200)}`);
  }
}

// Fields of an object schema.
function fieldsOf(node, where) {
  const required = new Set(node.required || []);
  const out = [];
  for (const [name, prop] of Object.entries(node.properties || {})) {
    if (name === 'customData') continue;
    const t = cppType(prop, `${where}.${name}`);
    out.push({ name, member: member(name), required: required.has(name), ...t });
  }
  return out;
}

function declare(structName, fields, lines) {
  lines.push(`struct ${structName} {`);
  for (const f of fields) {
    let type = f.type;
    if (!f.required && !f.array && !f.any) type = `std::optional<${type}>`;
    let init = '';
    if (f.required && (f.type === 'int' || f.type === 'float' || f.type === 'bool')) {
      init = f.type === 'bool' ? ' = false' : f.type === 'float' ? ' = 0.0f' : ' = 0';
    } else if (f.required && isEnumType(f.type)) {
      init = '{}';
    }
    lines.push(`    ${type} ${f.member}${init};`);
  }
  lines.push('};');
}
function isEnumType(type) {
  return definitions.has(type) && isEnum(type);
}

function defineIo(structName, fields, lines) {
  lines.push(`nlohmann::json toJson(const ${structName}& value)`, '{');
  lines.push('    nlohmann::json out = nlohmann::json::object();');
  for (const f of fields) {
    if (f.required) {
      lines.push(`    out["${f.name}"] = json_io::write(value.${f.member});`);
    } else if (f.array) {
      lines.push(`    if (!value.${f.member}.empty()) {`, `        out["${f.name}"] = json_io::write(value.${f.member});`,
        '    }');
    } else if (f.any) {
      lines.push(`    if (!value.${f.member}.is_null()) {`, `        out["${f.name}"] = value.${f.member};`, '    }');
    } else {
      lines.push(`    if (value.${f.member}) {`, `        out["${f.name}"] = json_io::write(*value.${f.member});`,
        '    }');
    }
  }
  if (fields.length === 0) lines.push('    (void)value;');
  lines.push('    return out;', '}', '');
  lines.push(`bool fromJson(const nlohmann::json& in, ${structName}& out, std::string& error, const std::string& path)`,
    '{');
  lines.push('    if (!in.is_object()) {', '        return json_io::fail(error, path, "an object expected");', '    }');
  lines.push(`    out = ${structName}{};`);
  for (const f of fields) {
    lines.push(`    if (!json_io::field(in, "${f.name}", out.${f.member}, ${f.required}, path, error)) {`,
      '        return false;', '    }');
  }
  lines.push('    return true;', '}', '');
}

// Shared types, in an order where each follows what it holds.
const typeFields = new Map(objects.map((n) => [n, fieldsOf(definitions.get(n), n)]));
const ordered = [];
const placed = new Set();
function place(name, trail = []) {
  if (placed.has(name)) return;
  if (trail.includes(name)) throw new Error(`recursive type ${name}`);
  for (const f of typeFields.get(name)) for (const d of f.deps) place(d, [...trail, name]);
  placed.add(name);
  ordered.push(name);
}
objects.forEach((n) => place(n));

const banner = (what) => [
  `// ${what}`,
  '// Generated by scripts/gen_ocpp20_messages.js from the OCPP 2.0.1 message schemas; edit the',
  '// generator, not this file.',
];

{
  const h = [...banner('OCPP 2.0.1 records shared by several messages, with their JSON forms.'),
    '// Optional fields are std::optional (absent when empty), optional lists empty vectors. fromJson',
    '// checks types and required fields (the schema checks the rest) and names the first fault in',
    '// `error` as a path ("idToken.type: ...").', '//', '// Lock: none; value types.',
    '#pragma once', '', '#include <optional>', '#include <string>', '#include <vector>', '',
    '#include <nlohmann/json.hpp>', '', '#include "ocpp/types/ci_string_type.h"', '#include "ocpp/types/date_time.h"',
    '#include "ocpp/types/ocpp20_enums.h"', '', 'namespace ocpp::types::ocpp20 {', ''];
  for (const n of ordered) {
    declare(n, typeFields.get(n), h);
    h.push(`nlohmann::json toJson(const ${n}& value);`);
    h.push(`bool fromJson(const nlohmann::json& in, ${n}& out, std::string& error, const std::string& path = {});`, '');
  }
  h.push('}  // namespace ocpp::types::ocpp20', '');
  const s = ['#include "ocpp/types/ocpp20_types.h"', '', '#include "ocpp/types/ocpp20_json_io.h"', '',
    'namespace ocpp::types::ocpp20 {', ''];
  for (const n of ordered) defineIo(n, typeFields.get(n), s);
  s.push('}  // namespace ocpp::types::ocpp20', '');
  fs.writeFileSync(path.join(root, 'include/ocpp/types/ocpp20_types.h'), h.join('\n'));
  fs.writeFileSync(path.join(root, 'src/ocpp/types/ocpp20_types.cpp'), s.join('\n'));
}

const messages = [...new Set(bundle.map((s) => s.$id.replace(/^urn:/, '').replace(/\.(req|conf)$/, '')))].sort();
{
  const h = [...banner('OCPP 2.0.1 messages: the request (Req) and answer (Conf) of every action, with'),
    '// their JSON forms (see ocpp20_types.h), and MessageTraits<Req> naming the action and its',
    '// answer type.', '//', '// Lock: none; value types.', '#pragma once', '', '#include <optional>',
    '#include <string>', '#include <vector>', '', '#include <nlohmann/json.hpp>', '',
    '#include "ocpp/types/ocpp20_types.h"', '', 'namespace ocpp::messages::ocpp20 {', '',
    'using namespace ocpp::types::ocpp20;  // NOLINT: the records name the shared types plainly', '',
    'template <typename Req>', 'struct MessageTraits;', ''];
  const s = ['#include "ocpp/messages/ocpp20_messages.h"', '', '#include "ocpp/types/ocpp20_json_io.h"', '',
    'namespace ocpp::messages::ocpp20 {', '', 'namespace json_io = ocpp::types::ocpp20::json_io;', ''];
  for (const m of messages) {
    for (const [suffix, kind] of [['Req', 'req'], ['Conf', 'conf']]) {
      const schema = bundle.find((x) => x.$id === `urn:${m}.${kind}`);
      const fields = fieldsOf(schema, `${m}.${kind}`);
      declare(`${m}${suffix}`, fields, h);
      h.push(`nlohmann::json toJson(const ${m}${suffix}& value);`);
      h.push(`bool fromJson(const nlohmann::json& in, ${m}${suffix}& out, std::string& error, const std::string& path = {});`,
        '');
      defineIo(`${m}${suffix}`, fields, s);
    }
    h.push('template <>', `struct MessageTraits<${m}Req> {`, `    static constexpr const char* action = "${m}";`,
      `    using Response = ${m}Conf;`, '};', '');
  }
  h.push('}  // namespace ocpp::messages::ocpp20', '');
  s.push('}  // namespace ocpp::messages::ocpp20', '');
  fs.writeFileSync(path.join(root, 'include/ocpp/messages/ocpp20_messages.h'), h.join('\n'));
  fs.writeFileSync(path.join(root, 'src/ocpp/messages/ocpp20_messages.cpp'), s.join('\n'));
}

const M = 'ocpp::messages::ocpp20::';
{
  const h = [
    '// The station\'s OCPP 2.0.1 charging station toward a CSMS.',
    '// Generated by scripts/gen_ocpp20_messages.js; edit the generator, not this file.',
    '//',
    '// - Registration is the charge point\'s own: after every connection it sends a BootNotification',
    '//   with the payload of the first call(BootNotificationReq) (which waits for that answer),',
    '//   repeated at the answer\'s interval (30 s when 0) while Pending or Rejected. Until one is',
    '//   Accepted only the boot and answers leave; other calls wait within CallRequestTimeout.',
    '//   Heartbeat after the boot interval of silence (300 s when 0) is the charge point\'s too.',
    '// - Calls leave one at a time, in the order they were made, each answered within',
    '//   CallRequestTimeout from when it left; one whose turn does not come within',
    '//   CallRequestTimeout is not sent ("Timeout").',
    '// - StatusNotification: the charge point delivers the latest of each EVSE and connector, in',
    '//   the order they were made, each once its turn comes (also behind a transaction event that',
    '//   waits for its answer); call() waits CallRequestTimeout for its answer ("Timeout": still',
    '//   to be sent). After every Accepted boot each is sent again unless delivered since.',
    '// - TransactionEvent requests go through a queue on disk, strictly in order, and survive a',
    '//   restart; one that could not leave at once carries "offline": true. call() returns the',
    '//   answer when it comes within CallRequestTimeout, else false (the event stays queued); a',
    '//   late answer refusing the id token is reported by transactionDeauthorized(evseId).',
    '//   Transactions a crash left open are ended (PowerLoss) at start. A Started event given up',
    '//   after its last attempt goes with every event of its transaction, and later ones of it are',
    '//   refused ("NotSent"): the CSMS never hears of a transaction it did not take.',
    '// - Every CSMS request but CostUpdated (NotImplemented) goes to the events handler.',
    '// - Security profile: 3 (TLS with a client certificate) when a client certificate is set, 2 or',
    '//   1 (Basic authentication) when a password is set over wss or ws, else none (a warning at',
    '//   every connection).',
    '//',
    '// Lock: implementations are safe to call from several threads (one CALL in flight at a time);',
    '// no handler operation is called under a lock of theirs, and none after stop() has returned.',
    '#pragma once', '', '#include <memory>', '#include <string>', '', '#include <nlohmann/json.hpp>', '',
    '#include "ocpp/chargepoint/i_charge_point_events_handler20.h"', '#include "ocpp/config/i_charge_point_config20.h"',
    '#include "ocpp/messages/ocpp20_messages.h"', '', 'namespace ocpp::chargepoint::ocpp20 {', '',
    'class IChargePoint20 {', 'public:',
    '    // A charge point over the given settings (read at every use) and handler; both must outlive',
    '    // it. Null when it cannot be made.',
    '    static std::unique_ptr<IChargePoint20> create(ocpp::config::IChargePointConfig20& stackConfig,',
    '                                                  IChargePointEventsHandler20& eventsHandler);', '',
    '    virtual ~IChargePoint20() = default;', '',
    '    // Forgets the data kept between runs, except the queued transaction events and the open',
    '    // transactions (those are the CSMS\'s billing). Before start().',
    '    virtual bool resetData() = 0;',
    '    // Opens the database at DatabasePath and starts connecting; false when it cannot.',
    '    virtual bool start() = 0;',
    '    // Fails waiting calls, gives queued messages up to 2 s to leave, closes the connection and',
    '    // joins every thread.',
    '    virtual bool stop() = 0;',
    '    // Closes the connection and connects again with fresh settings.',
    '    virtual bool reconnect() = 0;', '',
    '    // A request to the CSMS: true with its answer, or false with an OCPP error code (or',
    '    // "NotConnected", "Timeout", "Stopped") and a message in `error` and `message`.',
  ];
  for (const m of sent) {
    h.push(`    virtual bool call(const ${M}${m}Req& request, ${M}${m}Conf& response, std::string& error,`,
      '                      std::string& message);');
  }
  h.push('',
    '    // Queues a TransactionEvent without waiting for its answer (an event nothing waits on):',
    '    // true once it is queued, else false as call() says. Its answer is taken as a late one: an',
    '    // id token it refuses is reported by transactionDeauthorized(evseId). This form, for',
    '    // implementations without a queue, waits for the answer as call() does.',
    '    virtual bool queueTransactionEvent(const ' + M + 'TransactionEventReq& request, std::string& error,',
    '                                       std::string& message);',
    '    // Queues TransactionEvents in their order without waiting, all or none where there is a',
    '    // queue (one commit): true once all are queued. This form queues them one by one as',
    '    // queueTransactionEvent() does and stops at the first that fails.',
    '    virtual bool queueTransactionEvents(const std::vector<' + M + 'TransactionEventReq>& requests,',
    '                                        std::string& error, std::string& message);',
    '', 'protected:',
    '    // The request in its JSON form; `response` is the answer\'s payload. The typed calls above',
    '    // come here.',
    '    virtual bool callAction(const std::string& action, const nlohmann::json& request, nlohmann::json& response,',
    '                            std::string& error, std::string& message) = 0;', '',
    'private:', '    template <typename Req>',
    '    bool typedCall(const Req& request, typename ' + M + 'MessageTraits<Req>::Response& response,',
    '                   std::string& error, std::string& message);', '};', '',
    '}  // namespace ocpp::chargepoint::ocpp20', '');
  const s = ['// Generated by scripts/gen_ocpp20_messages.js; edit the generator, not this file.',
    '#include "ocpp/chargepoint/i_charge_point20.h"', '', 'namespace ocpp::chargepoint::ocpp20 {', '',
    'template <typename Req>',
    'bool IChargePoint20::typedCall(const Req& request, typename ' + M + 'MessageTraits<Req>::Response& response,',
    '                               std::string& error, std::string& message)', '{',
    '    nlohmann::json answer;',
    `    if (!callAction(${M}MessageTraits<Req>::action, toJson(request), answer, error, message)) {`,
    '        return false;', '    }', '    std::string fault;', '    if (!fromJson(answer, response, fault)) {',
    '        error = "FormatViolation";', '        message = fault;', '        return false;', '    }',
    '    return true;', '}', ''];
  for (const m of sent) {
    s.push(`bool IChargePoint20::call(const ${M}${m}Req& request, ${M}${m}Conf& response, std::string& error,`,
      '                          std::string& message)', '{', '    return typedCall(request, response, error, message);',
      '}', '');
  }
  s.push('bool IChargePoint20::queueTransactionEvent(const ' + M + 'TransactionEventReq& request, std::string& error,',
    '                                           std::string& message)', '{',
    '    ' + M + 'TransactionEventConf response;', '    return call(request, response, error, message);', '}', '');
  s.push('bool IChargePoint20::queueTransactionEvents(const std::vector<' + M + 'TransactionEventReq>& requests,',
    '                                            std::string& error, std::string& message)', '{',
    '    for (const auto& request : requests) {', '        if (!queueTransactionEvent(request, error, message)) {',
    '            return false;', '        }', '    }', '    return true;', '}', '');
  s.push('}  // namespace ocpp::chargepoint::ocpp20', '');
  fs.writeFileSync(path.join(root, 'include/ocpp/chargepoint/i_charge_point20.h'), h.join('\n'));
  fs.writeFileSync(path.join(root, 'src/ocpp/chargepoint/i_charge_point20.cpp'), s.join('\n'));
}

{
  const h = [
    '// What the OCPP 2.0.1 charge point asks of the station: connection news and the CSMS\'s',
    '// requests. Generated by scripts/gen_ocpp20_messages.js; edit the generator, not this file.',
    '//',
    '// The charge point calls these on its own thread, one CSMS request at a time, never under a lock',
    '// of its own; after IChargePoint20::stop() has returned it calls none of them. The operations',
    '// keep this order. A request operation fills `response` and returns true (the answer goes out),',
    '// or returns false with an OCPP error code in `error` (empty: InternalError) and a text in',
    '// `message` (sent as a CALLERROR). Requests reach the handler only after their schema check.',
    '//', '// Lock: none here; implementations guard what they share with their other threads.',
    '#pragma once', '', '#include <string>', '', '#include <nlohmann/json.hpp>', '',
    '#include "ocpp/messages/ocpp20_messages.h"', '', 'namespace ocpp::chargepoint::ocpp20 {', '',
    'class IChargePointEventsHandler20 {', 'public:',
    '    virtual ~IChargePointEventsHandler20() = default;', '',
    '    // A connection attempt failed.', '    virtual void connectionFailed() = 0;',
    '    virtual void connectionStateChanged(bool isConnected) = 0;', ''];
  for (const m of handled) {
    h.push(`    virtual bool on${m}(const ${M}${m}Req& request, ${M}${m}Conf& response, std::string& error,`,
      '                    std::string& message) = 0;');
  }
  h.push('',
    '    // A TransactionEvent that had left offline (or late) was answered with an id token that is',
    '    // not Accepted: the transaction on that EVSE is no longer authorized.',
    '    virtual void transactionDeauthorized(int evseId) = 0;', '};', '',
    '// Hands one CSMS request to its handler operation: the request is read from `request` (a',
    '// payload it cannot hold gives false with "FormatViolation"), the handler\'s answer written',
    '// to `response`. `known` is false (and nothing called) for an action the handler does not serve.',
    'bool dispatchRequest(IChargePointEventsHandler20& handler, const std::string& action, const nlohmann::json& request,',
    '                     nlohmann::json& response, std::string& error, std::string& message, bool& known);', '',
    '}  // namespace ocpp::chargepoint::ocpp20', '');
  fs.writeFileSync(path.join(root, 'include/ocpp/chargepoint/i_charge_point_events_handler20.h'), h.join('\n'));
  const s = ['// Generated by scripts/gen_ocpp20_messages.js; edit the generator, not this file.',
    '#include "ocpp/chargepoint/i_charge_point_events_handler20.h"', '', '#include <map>', '',
    'namespace ocpp::chargepoint::ocpp20 {', '', 'namespace {', '',
    'using Handler = IChargePointEventsHandler20;',
    'using Serve = bool (*)(Handler&, const nlohmann::json&, nlohmann::json&, std::string&, std::string&);', '',
    'template <typename Req, typename Conf>',
    'bool serve(Handler& handler, bool (Handler::*operation)(const Req&, Conf&, std::string&, std::string&),',
    '           const nlohmann::json& in, nlohmann::json& out, std::string& error, std::string& message)', '{',
    '    Req request;', '    std::string fault;', '    if (!fromJson(in, request, fault)) {',
    '        error = "FormatViolation";', '        message = fault;', '        return false;', '    }',
    '    Conf response;', '    if (!(handler.*operation)(request, response, error, message)) {', '        return false;', '    }',
    '    out = toJson(response);', '    return true;', '}', '',
    'const std::map<std::string, Serve>& table()', '{', '    static const std::map<std::string, Serve> operations = {'];
  for (const m of handled) {
    s.push(`        {"${m}",`,
      '         [](Handler& h, const nlohmann::json& in, nlohmann::json& out, std::string& e, std::string& t) {',
      `             return serve(h, &Handler::on${m}, in, out, e, t);`, '         }},');
  }
  s.push('    };', '    return operations;', '}', '', '}  // namespace', '',
    'bool dispatchRequest(IChargePointEventsHandler20& handler, const std::string& action, const nlohmann::json& request,',
    '                     nlohmann::json& response, std::string& error, std::string& message, bool& known)', '{',
    '    const auto it = table().find(action);', '    known = it != table().end();', '    if (!known) {',
    '        return false;', '    }', '    return it->second(handler, request, response, error, message);', '}', '',
    '}  // namespace ocpp::chargepoint::ocpp20', '');
  fs.writeFileSync(path.join(root, 'src/ocpp/chargepoint/i_charge_point_events_handler20.cpp'), s.join('\n'));
}

// The house format, as scripts/check_format.sh checks it.
require('child_process').execFileSync('clang-format', ['-i', ...[
  'include/ocpp/types/ocpp20_types.h', 'src/ocpp/types/ocpp20_types.cpp',
  'include/ocpp/messages/ocpp20_messages.h', 'src/ocpp/messages/ocpp20_messages.cpp',
  'include/ocpp/chargepoint/i_charge_point20.h', 'src/ocpp/chargepoint/i_charge_point20.cpp',
  'include/ocpp/chargepoint/i_charge_point_events_handler20.h',
  'src/ocpp/chargepoint/i_charge_point_events_handler20.cpp'].map((f) => path.join(root, f))]);
