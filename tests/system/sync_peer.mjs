// A fake initiator of a sync session for the sync tests: connects to a station's local WebSocket
// server, sends one SYNC_INIT (signed with the group seed, or not signed at all) and reports the
// station's answer, checking a returned "signed_challenge" independently of the firmware
// (npm package @noble/post-quantum): ML-DSA-65 from the seed over the 32 challenge bytes, under
// the sync context "zarn-coord-sync-v1" and, for contrast, under the handshake's context.
//   node sync_peer.mjs <config.json>
// config: {"url", "seed" (hex), "station_id", "topological_group_id", "target_station_id",
//          "signed": true | false, "seconds": how long to wait for the answer}
// Output, one JSON line each: {"ev":"sent"}, {"ev":"answer","data":<message>,
// "verified_sync":bool,"verified_auth":bool}, {"ev":"timeout"}, {"ev":"error","message":...}.
import { readFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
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
socket.on('message', (data) => {
  let message;
  try {
    message = JSON.parse(data.toString());
  } catch {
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
  clearTimeout(timer);
  finish();
});
socket.on('error', (error) => report({ ev: 'error', message: String(error.message ?? error) }));
