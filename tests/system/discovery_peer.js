// An independent writer and reader of discovery frames for the discovery tests (its own
// CRC-32C, written from the frame format: L big-endian, 252 zero bytes, the JSON payload, the
// CRC-32C of everything before the trailer, big-endian).
//   node discovery_peer.js listen <count> <seconds>   binds 127.0.0.1:25400 and reports `count`
//       frames: {"size", "length", "padding_zero", "crc_ok", "payload"} per line
//   node discovery_peer.js send <cases.json>          sends each case {"src", "kind", "payload",
//       "wait_ms"} from its source address to 127.0.0.1:25400, then {"ev":"sent","count":n}
// Kinds: "valid", "short" (259 bytes), "length_too_large", "bad_crc", "empty" (L = 0),
// "extra_before_trailer".
'use strict';

const dgram = require('dgram');
const fs = require('fs');

const table = new Uint32Array(256);
for (let i = 0; i < 256; i++) {
  let c = i;
  for (let k = 0; k < 8; k++) c = c & 1 ? (c >>> 1) ^ 0x82f63b78 : c >>> 1;
  table[i] = c >>> 0;
}
function crc32c(buffer) {
  let crc = 0xffffffff;
  for (const byte of buffer) crc = table[(crc ^ byte) & 0xff] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

function frame(kind, payload) {
  if (kind === 'short') return Buffer.alloc(259);
  const text = kind === 'empty' ? Buffer.alloc(0) : Buffer.from(JSON.stringify(payload), 'utf8');
  const extra = kind === 'extra_before_trailer' ? Buffer.from([1, 2, 3, 4, 5]) : Buffer.alloc(0);
  const head = Buffer.alloc(256);
  head.writeUInt32BE(kind === 'length_too_large' ? text.length + 1 : text.length, 0);
  const body = Buffer.concat([head, text, extra]);
  const trailer = Buffer.alloc(4);
  trailer.writeUInt32BE((crc32c(body) ^ (kind === 'bad_crc' ? 1 : 0)) >>> 0, 0);
  return Buffer.concat([body, trailer]);
}

function listen(count, seconds) {
  const socket = dgram.createSocket({ type: 'udp4', reuseAddr: true });
  let seen = 0;
  socket.on('message', (data) => {
    const length = data.length >= 4 ? data.readUInt32BE(0) : -1;
    const padding = data.length >= 256 && data.subarray(4, 256).every((b) => b === 0);
    const crcOk = data.length >= 8 && crc32c(data.subarray(0, data.length - 4)) === data.readUInt32BE(data.length - 4);
    let payload = null;
    try {
      payload = JSON.parse(data.subarray(256, 256 + length).toString('utf8'));
    } catch (e) {
      payload = null;
    }
    process.stdout.write(JSON.stringify({ size: data.length, length, padding_zero: padding, crc_ok: crcOk, payload }) + '\n');
    if (++seen >= count) process.exit(0);
  });
  socket.bind(25400, '127.0.0.1');
  setTimeout(() => process.exit(1), seconds * 1000);
}

async function send(file) {
  const cases = JSON.parse(fs.readFileSync(file, 'utf8'));
  let count = 0;
  for (const c of cases) {
    if (c.wait_ms) await new Promise((resolve) => setTimeout(resolve, c.wait_ms));
    const socket = dgram.createSocket('udp4');
    await new Promise((resolve) => socket.bind(0, c.src, resolve));
    await new Promise((resolve, reject) =>
      socket.send(frame(c.kind, c.payload), 25400, '127.0.0.1', (error) => (error ? reject(error) : resolve())));
    socket.close();
    count += 1;
  }
  process.stdout.write(JSON.stringify({ ev: 'sent', count }) + '\n');
}

if (process.argv[2] === 'listen') listen(Number(process.argv[3]), Number(process.argv[4]));
else if (process.argv[2] === 'send') send(process.argv[3]).catch((e) => {
  process.stdout.write(JSON.stringify({ ev: 'error', message: String(e) }) + '\n');
  process.exit(1);
});
