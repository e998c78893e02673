// A fake initiator of a sync session for the sync tests: connects to a station's local WebSocket
// server, sends one SYNC_INIT (signed with the group seed, or not signed at all) and reports the
// station's answer, checking a returned "signed_challenge" independently of the firmware
// (npm package @noble/post-quantum): ML-DSA-65 from the seed over the 32 challenge bytes, under
// the sync context "zarn-coord-sync-v1" and, for contrast, under the handshake's context.
// With "file" it then pushes that file as one sealed chunk, first sending the chunks listed in
// "bad_chunks" (each spoilt one way), and closes the session. Every message after the handshake
// carries "session_id", "seq" (per direction, from 0) and "mac": HMAC-SHA256 over the canonical
// text of the rest, under HKDF-SHA256(seed, salt = the 32 challenge bytes, info =
// "zarn-coord-sync-mac-v1\0" session id "\0" initiator id "\0" target id "\0").
//   node sync_peer.mjs <config.json>
// config: {"url", "seed" (hex), "station_id", "topological_group_id", "target_station_id",
//          "signed": true | false, "seconds": how long to wait for the answer,
//          "file": {"name", "path"}, "bad_chunks": ["wrong_mac" | "no_mac" | "old_seq" |
//          "other_session" | "altered_data", ...]}
// Output, one JSON line each: {"ev":"sent"}, {"ev":"answer","data":<message>,
// "verified_sync":bool,"verified_auth":bool}, {"ev":"key","hex"} (for the test's log check),
// {"ev":"reply","data":<message>,"verified_mac":bool} per SYNC_DATA_ACK or SYNC_RESULT,
// {"ev":"done"}, {"ev":"timeout"}, {"ev":"error","message":...}.
import { readFileSync } from 'node:fs';
import { createHash, createHmac, hkdfSync, randomBytes } from 'node:crypto';
import { createRequire } from 'node:module';
import { ml_dsa65 } from '@noble/post-quantum/ml-dsa.js';

const require = createRequire(import.meta.url);
const WebSocket = require('ws');

const report = (event) => process.stdout.write(JSON.stringify(event) + '\n');

function canonical(value) {
  if (Array.isArray(value)) return '[' + value.map(canonical).join(',') + ']';
  if (value !== null && typeof value === 'object') {
    return '{' + Object.keys(value).sort().map((k) => JSON.stringify(k) + ':' + canonical(value[k])).join(',') + '}';
  }
  return JSON.stringify(value);
}

const config = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const keys = ml_dsa65.keygen(new Uint8Array(Buffer.from(config.seed, 'hex')));
const challenge = randomBytes(32);
let init = {
  type: 'SYNC_INIT',
  station_id: config.station_id,
  timestamp: Math.floor(Date.now() / 1000) * 1000,
  topological_group_id: config.topological_group_id,
  energy_group_id: 0,
  nonce: randomBytes(16).toString('hex'),
  auth_challenge: challenge.toString('base64'),
  includes_files: false,
  estimated_items: 0,
  estimated_files: 0,
  estimated_total_bytes: 0,
  data_types: [],
  target_station_id: config.target_station_id,
  session_id: randomBytes(16).toString('hex'),
};
if (config.signed) {
  const context = new TextEncoder().encode('zarn-coord-msg-v1');
  const signature = ml_dsa65.sign(new TextEncoder().encode(canonical(init)), keys.secretKey, { context });
  init = { ...init, signature: Buffer.from(signature).toString('base64') };
} else {
  delete init.nonce;
}

const verify = (signature, context) => {
  try {
    return ml_dsa65.verify(new Uint8Array(Buffer.from(signature, 'base64')), new Uint8Array(challenge), keys.publicKey,
      { context: new TextEncoder().encode(context) });
  } catch {
    return false;
  }
};

const sessionKey = (sessionId) =>
  Buffer.from(hkdfSync('sha256', Buffer.from(config.seed, 'hex'), challenge,
    Buffer.from(['zarn-coord-sync-mac-v1', sessionId, config.station_id, config.target_station_id].join('\0') + '\0'), 32));
const key = sessionKey(init.session_id);
const macOf = (message, withKey = key) => createHmac('sha256', withKey).update(canonical(message)).digest('hex');
let seq = 0;
let peerSeq = 0;
const envelope = (type) => ({
  type,
  station_id: config.station_id,
  timestamp: Math.floor(Date.now() / 1000) * 1000,
  topological_group_id: config.topological_group_id,
  energy_group_id: 0,
  session_id: init.session_id,
});
const sealed = (message) => ({ ...message, mac: macOf(message) });
const spoilt = (how, message) => {
  switch (how) {
    case 'wrong_mac': {
      const good = macOf(message);
      return { ...message, mac: (good[0] === '0' ? '1' : '0') + good.slice(1) };
    }
    case 'no_mac':
      return message;
    case 'old_seq': {
      const old = { ...message, seq: message.seq - 1 };
      return { ...old, mac: macOf(old) };
    }
    case 'other_session': {
      const other = randomBytes(16).toString('hex');
      const moved = { ...message, session_id: other };
      return { ...moved, mac: macOf(moved, sessionKey(other)) };
    }
    case 'altered_data': {
      const mac = macOf(message);
      return { ...message, data: Buffer.from('spoilt').toString('base64'), mac };
    }
    default:
      throw new Error('unknown spoiling ' + how);
  }
};

const socket = new WebSocket(config.url);
const finish = () => {
  socket.close();
  setTimeout(() => process.exit(0), 200);
};
const timer = setTimeout(() => {
  report({ ev: 'timeout' });
  finish();
}, (config.seconds ?? 10) * 1000);
socket.on('open', () => {
  socket.send(JSON.stringify(init));
  report({ ev: 'sent' });
});
const send = (message) => socket.send(JSON.stringify(message));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function pushFile() {
  const bytes = readFileSync(config.file.path);
  send(sealed({
    ...envelope('SYNC_DATA_HEADER'), seq: seq++, kind: 'file', data_type: 'none', filename: config.file.name,
    mime_type: 'application/octet-stream', total_size: bytes.length,
    checksum: createHash('sha256').update(bytes).digest('hex'), total_chunks: 1, sync_version: 1,
  }));
  const chunk = (index) => ({
    ...envelope('SYNC_DATA_CHUNK'), seq, chunk_index: index, data: bytes.toString('base64'), is_last_chunk: true,
  });
  // Each spoilt chunk is the whole file marked last, under an index of its own: were one taken,
  // it would be acknowledged and written.
  (config.bad_chunks ?? []).forEach((how, i) => send(spoilt(how, chunk(100 + i))));
  await sleep(1000);
  send(sealed(chunk(0)));
  seq++;
  await sleep(1000);
  send(sealed({
    ...envelope('SYNC_COMPLETE'), seq: seq++, success: true, items_synced: 0, files_synced: 1,
    total_bytes_sent: bytes.length,
  }));
}
socket.on('message', (data) => {
  let message;
  try {
    message = JSON.parse(data.toString());
  } catch {
    return;
  }
  if (message.type === 'SYNC_DATA_ACK' || message.type === 'SYNC_RESULT') {
    const { mac, ...rest } = message;
    report({ ev: 'reply', data: message, verified_mac: mac === macOf(rest) && message.seq === peerSeq });
    peerSeq++;
    if (message.type === 'SYNC_RESULT') {
      report({ ev: 'done' });
      clearTimeout(timer);
      finish();
    }
    return;
  }
  if (message.type !== 'SYNC_AUTH_RESPONSE') return;
  const signed = message.signed_challenge ?? '';
  report({
    ev: 'answer',
    data: message,
    verified_sync: signed !== '' && verify(signed, 'zarn-coord-sync-v1'),
    verified_auth: signed !== '' && verify(signed, 'zarn-coord-auth-v1'),
  });
  if (config.file && message.ready) {
    report({ ev: 'key', hex: key.toString('hex') });
    pushFile().catch((error) => report({ ev: 'error', message: String(error.message ?? error) }));
    return;
  }
  clearTimeout(timer);
  finish();
});
socket.on('error', (error) => report({ ev: 'error', message: String(error.message ?? error) }));
