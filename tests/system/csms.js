// A scriptable central system for the tests of the station's OCPP layer: an ocpp-rpc RPCServer
// for "ocpp1.6" and "ocpp2.0.1" in strict mode (it validates every message both ways against
// the schemas), on 127.0.0.1, plain or over TLS (an https server handing upgrades to
// handleUpgrade). It also reports what strict mode cannot see: a second station CALL sent while
// one is unanswered, and a station CALL other than BootNotification before a Boot was accepted.
//
// Reads one JSON command per line on standard input, writes one JSON line per event.
// Commands:
//   {"cmd":"listen","port":0,"tls":{"cert":"..","key":"..","ca":"..","requestCert":true},
//        "stationTimeoutMs":2000}   (a station CALL unanswered this long counts as given up)
//        -> {"ev":"listening","port":N}
//   {"cmd":"answer","action":"BootNotification","replies":[{"payload":{...},"delayMs":0}|
//        {"error":"GenericError","description":".."}|{"silent":true}]}
//        canned answers, used in order, the last one repeated; "currentTime":"now" is filled in.
//        With "match":{"eventType":"Started"} they answer only the CALLs whose params hold
//        those members (the last such script given first); the others keep the action's own.
//   {"cmd":"call","ref":"r1","action":"Reset","params":{...}}   -> {"ev":"callResult"|"callError",...}
//   {"cmd":"raw","text":".."}   send a frame as it is, past strict mode
//   {"cmd":"kill"}              drop every connection and stop listening
//   {"cmd":"restart"}           listen again on the same port
//   {"cmd":"exit"}
// Events: {"ev":"connect","identity":..,"protocol":..,"password":..,"cn":..,"path":..}
//   {"ev":"frame","dir":"in"|"out","text":..,"t":ms since the epoch, to a microsecond}  {"ev":"disconnect","code":..}
//   {"ev":"strict","error":..}  {"ev":"badMessage","error":..}  {"ev":"violation","what":..}
'use strict';

const fs = require('fs');
const https = require('https');
const readline = require('readline');
const { RPCServer, createRPCError } = require('ocpp-rpc');
const { performance } = require('perf_hooks');

// Wall-clock time with the monotonic clock's resolution: frames a fraction of a ms apart are told apart.
function nowMs() {
  return Math.round((performance.timeOrigin + performance.now()) * 1000) / 1000;
}

let server = null;
let httpServer = null;
let port = 0;
let tlsOptions = null;
let current = null;
let stationTimeoutMs = 2000;
const answers = new Map();  // script key (the action, or the action and its match) -> replies
const used = new Map();
const matchers = new Map();  // action -> [{ key, match }], the latest first

function report(event) {
  process.stdout.write(JSON.stringify(event) + '\n');
}

// The script a CALL of the station follows: the first whose match its params meet, else the action's.
function scriptKey(action, params) {
  for (const { key, match } of matchers.get(action) || []) {
    const meets = Object.entries(match).every(
      ([member, value]) => params && JSON.stringify(params[member]) === JSON.stringify(value));
    if (meets) return key;
  }
  return action;
}

function nextReply(action, params) {
  const key = scriptKey(action, params);
  const list = answers.get(key);
  if (!list || list.length === 0) return null;
  const n = used.get(key) || 0;
  used.set(key, n + 1);
  return list[Math.min(n, list.length - 1)];
}

function script(command) {
  let key = command.action;
  if (command.match) {
    key = `${command.action} ${JSON.stringify(command.match)}`;
    const list = (matchers.get(command.action) || []).filter((m) => m.key !== key);
    matchers.set(command.action, [{ key, match: command.match }, ...list]);
  }
  answers.set(key, command.replies || []);
  used.set(key, 0);
}

function fill(payload) {
  const out = JSON.parse(JSON.stringify(payload || {}));
  if (out.currentTime === 'now') out.currentTime = new Date().toISOString();
  return out;
}

function defaultPayload(action) {
  switch (action) {
    case 'BootNotification':
      return { status: 'Accepted', currentTime: 'now', interval: 300 };
    case 'Heartbeat':
      return { currentTime: 'now' };
    case 'StatusNotification':
    case 'MeterValues':
    case 'SecurityEventNotification':
    case 'NotifyEvent':
      return {};
    case 'Authorize':
      return { idTagInfo: { status: 'Accepted' } };
    case 'SignCertificate':
      return { status: 'Accepted' };
    default:
      return {};
  }
}

function handler(action) {
  return ({ params }) => {
    const reply = nextReply(action, params) || { payload: defaultPayload(action) };
    if (reply.silent) return new Promise(() => {});
    const answer = () => {
      if (reply.error) throw createRPCError(reply.error, reply.description || '');
      return fill(reply.payload);
    };
    if (reply.delayMs) return new Promise((resolve, reject) => setTimeout(() => {
      try { resolve(answer()); } catch (e) { reject(e); }
    }, reply.delayMs));
    return answer();
  };
}

function watch(client) {
  let accepted = false;
  const outstanding = new Map();  // station CALL id -> when it came (ms)
  const bootIds = new Set();
  client.on('message', ({ message, outbound }) => {
    const text = message.toString();
    report({ ev: 'frame', dir: outbound ? 'out' : 'in', text, t: nowMs() });
    let frame;
    try { frame = JSON.parse(text); } catch (e) { return; }
    if (!Array.isArray(frame)) return;
    if (!outbound && frame[0] === 2) {
      const now = Date.now();
      // The station times its CALL from before sending it; allow for the way here.
      for (const [id, since] of outstanding) {
        if (now - since >= stationTimeoutMs - 100) outstanding.delete(id);
      }
      if (outstanding.size > 0) report({ ev: 'violation', what: 'two station CALLs outstanding' });
      if (!accepted && frame[2] !== 'BootNotification') {
        report({ ev: 'violation', what: `CALL ${frame[2]} before Accepted` });
      }
      outstanding.set(frame[1], now);
      if (frame[2] === 'BootNotification') bootIds.add(frame[1]);
    } else if (outbound && (frame[0] === 3 || frame[0] === 4)) {
      outstanding.delete(frame[1]);
      if (frame[0] === 3 && bootIds.has(frame[1]) && frame[2] && frame[2].status === 'Accepted') accepted = true;
    }
  });
  client.on('strictValidationFailure', ({ error }) => report({ ev: 'strict', error: String(error && error.message) }));
  client.on('badMessage', ({ error }) => report({ ev: 'badMessage', error: String(error && error.message) }));
  client.on('close', ({ code }) => {
    if (current === client) current = null;
    report({ ev: 'disconnect', code });
  });
}

function makeServer() {
  const rpc = new RPCServer({ protocols: ['ocpp1.6', 'ocpp2.0.1'], strictMode: true, callTimeoutMs: 10000 });
  rpc.auth((accept, reject, handshake) => {
    const socket = handshake.request.socket;
    let cn = null;
    if (socket.getPeerCertificate) {
      const peer = socket.getPeerCertificate();
      if (peer && peer.subject) cn = peer.subject.CN || null;
    }
    report({
      ev: 'connect', identity: handshake.identity, path: handshake.request.url,
      protocols: [...handshake.protocols], password: handshake.password ? handshake.password.toString() : null,
      authorization: handshake.headers.authorization || null, cn,
    });
    accept({});
  });
  rpc.on('client', (client) => {
    current = client;
    for (const action of ['BootNotification', 'Heartbeat', 'StatusNotification', 'MeterValues', 'Authorize',
      'StartTransaction', 'StopTransaction', 'TransactionEvent', 'DataTransfer', 'SecurityEventNotification',
      'NotifyEvent', 'FirmwareStatusNotification', 'DiagnosticsStatusNotification', 'SignCertificate',
      'LogStatusNotification', 'NotifyReport']) {
      client.handle(action, handler(action));
    }
    watch(client);
  });
  return rpc;
}

async function listen(command) {
  server = makeServer();
  if (command && command.tls) tlsOptions = command.tls;
  if (tlsOptions) {
    const options = {
      cert: fs.readFileSync(tlsOptions.cert), key: fs.readFileSync(tlsOptions.key),
      requestCert: !!tlsOptions.requestCert, rejectUnauthorized: false,
    };
    if (tlsOptions.ca) options.ca = fs.readFileSync(tlsOptions.ca);
    httpServer = https.createServer(options);
    httpServer.on('upgrade', server.handleUpgrade);
    await new Promise((resolve) => httpServer.listen(port, '127.0.0.1', resolve));
    port = httpServer.address().port;
  } else {
    httpServer = await server.listen(port, '127.0.0.1');
    port = httpServer.address().port;
  }
  report({ ev: 'listening', port });
}

async function kill() {
  const rpc = server;
  const http = httpServer;
  server = null;
  httpServer = null;
  if (rpc) await rpc.close({ force: true, awaitPending: false });
  if (http) {
    if (http.closeAllConnections) http.closeAllConnections();
    await new Promise((resolve) => http.close(() => resolve()));
  }
  report({ ev: 'killed' });
}

async function call(command) {
  if (!current) {
    report({ ev: 'callError', ref: command.ref, code: 'NoClient' });
    return;
  }
  try {
    const result = await current.call(command.action, command.params || {});
    report({ ev: 'callResult', ref: command.ref, result });
  } catch (error) {
    report({ ev: 'callError', ref: command.ref, code: error.rpcErrorCode || error.name, message: String(error.message) });
  }
}

const input = readline.createInterface({ input: process.stdin });
input.on('line', async (line) => {
  let command;
  try { command = JSON.parse(line); } catch (e) { report({ ev: 'error', message: 'bad command' }); return; }
  try {
    switch (command.cmd) {
      case 'listen':
        port = command.port || 0;
        if (command.stationTimeoutMs) stationTimeoutMs = command.stationTimeoutMs;
        await listen(command);
        break;
      case 'answer': script(command); break;
      case 'call': call(command); break;
      case 'raw': if (current) current.sendRaw(command.text); break;
      case 'kill': await kill(); break;
      case 'restart': await listen(null); break;
      case 'exit': await kill(); process.exit(0); break;
      default: report({ ev: 'error', message: `unknown command ${command.cmd}` });
    }
  } catch (error) {
    report({ ev: 'error', message: String(error && error.message) });
  }
});
input.on('close', async () => { await kill(); process.exit(0); });
