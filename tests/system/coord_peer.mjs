// A fake station for the coordination tests: connects to a station's local WebSocket server,
// sends one STATION_ANNOUNCE signed with the group seed (or spoiled on purpose), then stays
// connected and silent, reporting every frame it receives. Signing is independent of the
// firmware (npm package @noble/post-quantum): ML-DSA-65 from the 32-byte seed, context
// "zarn-coord-msg-v1", over the message's JSON text with sorted keys, without "signature".
//   node coord_peer.mjs <config.json>
// config: {"url", "seed" (hex), "station_id", "topological_group_id", "energy_group_id",
//          "variant": "signed" | "unsigned" | "tampered" | "stale_past" | "stale_future" | "replay",
//          "replay_of": the message text to send unchanged (variant "replay"),
//          "seconds": how long to stay connected}
// Output, one JSON line each: {"ev":"sent","data":<text>}, {"ev":"message","data":<text>,"t":ms},
// {"ev":"close"}, {"ev":"error","message":...}.
import { readFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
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

function signed(message, seed) {
  const { secretKey } = ml_dsa65.keygen(new Uint8Array(Buffer.from(seed, 'hex')));
  const context = new TextEncoder().encode('zarn-coord-msg-v1');
  const text = new TextEncoder().encode(canonical(message));
  const signature = ml_dsa65.sign(text, secretKey, { context });
  return { ...message, signature: Buffer.from(signature).toString('base64') };
}

const config = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const now = Math.floor(Date.now() / 1000) * 1000;
// Well beyond the 30 s window: the timestamp is cut to whole seconds and the message may take a
// while to be read on a busy machine, which brings a future one closer to the window.
const shift = { stale_past: -40000, stale_future: 40000 }[config.variant] ?? 0;
let announce = {
  type: 'STATION_ANNOUNCE',
  station_id: config.station_id,
  timestamp: now + shift,
  topological_group_id: config.topological_group_id,
  energy_group_id: config.energy_group_id,
  nonce: randomBytes(16).toString('hex'),
  role: 2,
  serial_number: config.station_id,
  ip_address: '127.0.0.1',
  port: 0,
  firmware_version: '3.0.0',
  device_model: 'peer',
};
let text;
if (config.variant === 'replay') {
  text = config.replay_of;
} else if (config.variant === 'unsigned') {
  delete announce.nonce;
  text = JSON.stringify(announce);
} else {
  announce = signed(announce, config.seed);
  if (config.variant === 'tampered') announce.energy_group_id += 1;
  text = JSON.stringify(announce);
}

const socket = new WebSocket(config.url);
socket.on('open', () => {
  socket.send(text);
  report({ ev: 'sent', data: text });
});
socket.on('message', (data) => report({ ev: 'message', data: data.toString(), t: Date.now() }));
socket.on('close', () => report({ ev: 'close' }));
socket.on('error', (error) => report({ ev: 'error', message: String(error.message ?? error) }));
setTimeout(() => {
  socket.close();
  setTimeout(() => process.exit(0), 200);
}, (config.seconds ?? 10) * 1000);
