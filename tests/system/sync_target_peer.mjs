// A fake target station for the sync tests: connects to a master station's local WebSocket
// server, announces itself signed with the group seed, answers the master's AUTH_CHALLENGE so
// that it is listed as authenticated, then serves the sync sessions the master opens with it,
// independently of the firmware (npm package @noble/post-quantum for ML-DSA-65, Node crypto for
// the session MAC): the signed challenge under "zarn-coord-sync-v1", the session key by
// HKDF-SHA256(seed, salt = the 32 challenge bytes, info = "zarn-coord-sync-mac-v1\0" session id
// "\0" initiator id "\0" target id "\0"), every sealed message checked for its MAC and its
// sequence number, and sealed acknowledgements and results of its own. In the session numbered
// "fail_session" (from 1) the chunk numbered "fail_at" of the first file gets a negative
// acknowledgement with "fail_error"; every message that comes after it is still reported. A
// configuration item of a kind named in "refuse_kinds" is acknowledged and then reported as not
// applied in "data_type_results", as a target whose store refused it does.
//   node sync_target_peer.mjs <config.json>
// config: {"url", "seed" (hex), "station_id", "topological_group_id", "energy_group_id",
//          "fail_session", "fail_at", "fail_error", "refuse_kinds" (data-kind names),
//          "sessions": how many to serve before leaving,
//          "seconds": the longest stay}
// Output, one JSON line each: {"ev":"authenticated"} once the challenge was answered;
// {"ev":"msg","session":n,"type","kind","seq","chunk_index","last","mac_ok","seq_ok","t"} per sealed
// message; {"ev":"file","session":n,"name","sha256","size"} per file received whole;
// {"ev":"done"}, {"ev":"timeout"}, {"ev":"error","message":...}.
import { readFileSync } from 'node:fs';
import { createHash, createHmac, hkdfSync, randomBytes } from 'node:crypto';
import { createRequire } from 'node:module';
import { ml_dsa65 } from '@noble/post-quantum/ml-dsa.js';

const require = createRequire(import.meta.url);
const WebSocket = require('ws');

const report = (event) => process.stdout.write(JSON.stringify(event) + '\n');

// JSON text with every object's keys in sorted order and no blanks.
function canonical(value) {
  if (Array.isArray(value)) return '[' + value.map(canonical).join(',') + ']';
  if (value !== null && typeof value === 'object') {
    return '{' + Object.keys(value).sort().map((k) => JSON.stringify(k) + ':' + canonical(value[k])).join(',') + '}';
  }
  return JSON.stringify(value);
}

const config = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const seed = Buffer.from(config.seed, 'hex');
const keys = ml_dsa65.keygen(new Uint8Array(seed));
const encode = (text) => new TextEncoder().encode(text);
const signBytes = (bytes, context) =>
  Buffer.from(ml_dsa65.sign(new Uint8Array(bytes), keys.secretKey, { context: encode(context) })).toString('base64');
const now = () => Math.floor(Date.now() / 1000) * 1000;
const envelope = (type) => ({
  type,
  station_id: config.station_id,
  timestamp: now(),
  topological_group_id: config.topological_group_id,
  energy_group_id: config.energy_group_id,
});
// A message signed with the group key's envelope signature (handshake messages).
const signed = (message) => {
  const withNonce = { ...message, nonce: randomBytes(16).toString('hex') };
  return { ...withNonce, signature: signBytes(encode(canonical(withNonce)), 'zarn-coord-msg-v1') };
};

const socket = new WebSocket(config.url);
const send = (message) => socket.send(JSON.stringify(message));
const finish = () => {
  socket.close();
  setTimeout(() => process.exit(0), 200);
};
const timer = setTimeout(() => {
  report({ ev: 'timeout' });
  finish();
}, (config.seconds ?? 60) * 1000);

const announce = () =>
  send(signed({
    ...envelope('STATION_ANNOUNCE'), role: 2, serial_number: config.station_id, ip_address: '127.0.0.1', port: 0,
    firmware_version: '3.0.0', device_model: 'peer',
  }));
let announcer;
socket.on('open', () => {
  announce();
  announcer = setInterval(announce, 5000);
});

let sessions = 0;
let session = null;  // {number, id, key, peerSeq, seq, item, items, files, bytes, failed}
const sealed = (message) => {
  const body = { ...message, session_id: session.id, seq: session.seq++ };
  return { ...body, mac: createHmac('sha256', session.key).update(canonical(body)).digest('hex') };
};

function onSealed(message) {
  const { mac, ...rest } = message;
  if (session === null || message.session_id !== session.id) {
    report({ ev: 'msg', session: 0, type: message.type, seq: message.seq, chunk_index: message.chunk_index });
    return;
  }
  const macOk = mac === createHmac('sha256', session.key).update(canonical(rest)).digest('hex');
  const seqOk = message.seq === session.peerSeq;
  session.peerSeq++;
  report({
    ev: 'msg', session: session.number, type: message.type, kind: message.kind, seq: message.seq,
    chunk_index: message.chunk_index,
    last: message.is_last_chunk, mac_ok: macOk, seq_ok: seqOk, t: Date.now(),
  });
  if (session.failed) return;  // the initiator was told: anything more is only reported
  switch (message.type) {
    case 'SYNC_DATA_HEADER':
      session.item = { kind: message.kind, dataType: message.data_type, name: message.filename, parts: [] };
      return;
    case 'SYNC_DATA_CHUNK': {
      const refuse = session.number === config.fail_session && session.item.kind === 'file' &&
        session.files === 0 && message.chunk_index === config.fail_at;
      if (refuse) {
        session.failed = true;
        send(sealed({ ...envelope('SYNC_DATA_ACK'), chunk_index: message.chunk_index, success: false,
          error: config.fail_error ?? 'Refused' }));
        return;
      }
      // A configuration item's data is its text itself, a file's is base64.
      const isFile = session.item.kind === 'file';
      session.item.parts.push(isFile ? Buffer.from(message.data, 'base64') : Buffer.from(message.data));
      session.bytes += message.data.length;
      send(sealed({ ...envelope('SYNC_DATA_ACK'), chunk_index: message.chunk_index, success: true, error: '' }));
      if (message.is_last_chunk && isFile) {
        const bytes = Buffer.concat(session.item.parts);
        report({ ev: 'file', session: session.number, name: session.item.name, size: bytes.length,
          sha256: createHash('sha256').update(bytes).digest('hex') });
        session.files++;
      } else if (message.is_last_chunk) {
        const applied = !(config.refuse_kinds ?? []).includes(session.item.dataType);
        session.results.push({ data_type: session.item.dataType, success: applied,
          error: applied ? '' : 'Failed to apply config data' });
        if (applied) session.items++;
      }
      return;
    }
    case 'SYNC_COMPLETE':
      send(sealed({
        ...envelope('SYNC_RESULT'), success: true, error: '', items_applied: session.items, files_applied: session.files,
        total_bytes_received: session.bytes, data_type_results: session.results, failed_files: [],
      }));
      if (sessions >= (config.sessions ?? 1)) {
        report({ ev: 'done' });
        clearTimeout(timer);
        clearInterval(announcer);
        finish();
      }
      return;
    default:
  }
}

socket.on('message', (data) => {
  let message;
  try {
    message = JSON.parse(data.toString());
  } catch {
    return;
  }
  switch (message.type) {
    case 'AUTH_CHALLENGE':
      send(signed({
        ...envelope('AUTH_RESPONSE'), challenge: message.challenge,
        challenge_signature: signBytes(Buffer.from(message.challenge, 'base64'), 'zarn-coord-auth-v1'),
      }));
      report({ ev: 'authenticated' });
      return;
    case 'SYNC_INIT': {
      const challenge = Buffer.from(message.auth_challenge, 'base64');
      const info = ['zarn-coord-sync-mac-v1', message.session_id, message.station_id, config.station_id].join('\0');
      session = {
        number: ++sessions, id: message.session_id, peerSeq: 0, seq: 0, items: 0, files: 0, bytes: 0, results: [], failed: false,
        key: Buffer.from(hkdfSync('sha256', seed, challenge, Buffer.from(info + '\0'), 32)),
      };
      send(signed({
        ...envelope('SYNC_AUTH_RESPONSE'), signed_challenge: signBytes(challenge, 'zarn-coord-sync-v1'), ready: true,
        error: '',
      }));
      return;
    }
    case 'SYNC_DATA_HEADER':
    case 'SYNC_DATA_CHUNK':
    case 'SYNC_COMPLETE':
      onSealed(message);
      return;
    default:
  }
});
socket.on('error', (error) => report({ ev: 'error', message: String(error.message ?? error) }));
