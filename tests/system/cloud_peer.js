// A cloud link server for the tests: HTTPS with mutual TLS and WebSocket (npm "ws"), with a frame
// codec of its own. Commands arrive as JSON lines on standard input; every event goes out as one
// JSON line on standard output. The peer leaves when its input ends.
//
// Start: node cloud_peer.js <cert.pem> <key.pem> <ca.pem> [listen address, 127.0.0.1 by default]
// Events: {"ev":"listening","port"}, {"ev":"connection","cn","protocol"}, {"ev":"frame",...header,
//   "payload" (hex, up to 256 bytes),"size"}, {"ev":"close"}, {"ev":"bad"} (bytes that are no frame),
//   {"ev":"tlsError","message"}.
// Commands: {"cmd":"frame",...header fields,"payload":hex,"split":[byte offsets],"garbage":hex}
//   sends one frame (or several joined when "frames" is a list), cut into WebSocket messages at
//   the offsets; {"cmd":"raw","hex"}; {"cmd":"pause"}, {"cmd":"resume"} stop and restart reading;
//   {"cmd":"drop","after":n} cuts TCP after n bytes of the next frame; {"cmd":"close"}.
// Messages: the frames of each stream the station sends are joined until the last flag; then
//   {"ev":"message","streamId","flags","status" (first frame),"statuses","frames","size","sha256",
//   "compressed","json" (the JSON part, inflated, when it parses)} goes out. With
//   {"cmd":"autoreply","json","status","delayMs"} every complete request is answered on its
//   stream (with "byCmd": {cmd: {"json","status","delayMs"}} per command of the request, and
//   "cmd:step" keys, which win, per "args"."step" of it; a reply {"drop":true} cuts TCP instead);
//   {"cmd":"autoreply","off":true} stops that; each is confirmed with {"ev":"autoreply"}.
//   {"cmd":"quiet","on":bool} leaves out the per-frame events (large transfers).
//   {"cmd":"flood","streamId","json","count","size"} sends one request that never ends: a first
//   frame with the JSON "json", then `count` binary frames of `size` bytes, none with the last
//   flag, each sent once the socket has taken the one before; {"ev":"flooded","frames"} follows.
// Timing: a "message" event of the station's reply on a stream that the peer last sent a frame on
//   carries "sinceSentUs", the microseconds from that frame's send to the reply's last frame.
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const zlib = require('zlib');
const https = require('https');
const readline = require('readline');
const { WebSocketServer } = require('ws');

function crc32c(bytes, crc = 0) {
  let reg = (~crc) >>> 0;
  for (const b of bytes) {
    reg = (reg ^ b) >>> 0;
    for (let i = 0; i < 8; i++) reg = (reg & 1) ? ((reg >>> 1) ^ 0x82f63b78) >>> 0 : reg >>> 1;
  }
  return (~reg) >>> 0;
}

const FIELDS = ['version', 'streamId', 'seq', 'totalChunks', 'chunkIndex', 'chunkLen', 'totalLen'];

function encodeHeader(h) {
  const b = Buffer.alloc(40);
  FIELDS.forEach((name, i) => b.writeUInt32BE((h[name] ?? (name === 'version' ? 1 : 0)) >>> 0, i * 4));
  b.writeUInt16BE(h.flags ?? 0, 28);
  b.writeUInt8(h.dataType ?? 1, 30);
  b.writeUInt8(h.priority ?? 128, 31);
  b.writeUInt32BE(h.status ?? 0, 32);
  b.writeUInt32BE(h.crc ?? crc32c(b.subarray(0, 36)), 36);
  return b;
}

function decodeHeader(b) {
  if (crc32c(b.subarray(0, 36)) !== b.readUInt32BE(36)) return null;
  const h = {};
  FIELDS.forEach((name, i) => { h[name] = b.readUInt32BE(i * 4); });
  h.flags = b.readUInt16BE(28);
  h.dataType = b.readUInt8(30);
  h.priority = b.readUInt8(31);
  h.status = b.readUInt32BE(32);
  return h;
}

// The worked example: a 14-byte JSON request on stream 1 as one frame.
{
  const h = encodeHeader({ streamId: 1, totalChunks: 1, chunkLen: 14, totalLen: 14, flags: 0x0d });
  if (h.readUInt32BE(36) !== 0xf22edf78) {
    process.stderr.write('frame codec self-check failed\n');
    process.exit(2);
  }
}

function emit(event) { process.stdout.write(JSON.stringify(event) + '\n'); }

function frameBytes(frame) {
  const payload = Buffer.from(frame.payload ?? '', 'hex');
  const h = Object.assign({ totalChunks: 1, chunkLen: payload.length, totalLen: payload.length,
    flags: 0x0d }, frame);
  return Buffer.concat([encodeHeader(h), payload]);
}

const [certFile, keyFile, caFile, listenHost] = process.argv.slice(2);
const server = https.createServer({
  cert: fs.readFileSync(certFile), key: fs.readFileSync(keyFile), ca: fs.readFileSync(caFile),
  requestCert: true, rejectUnauthorized: true, minVersion: 'TLSv1.2',
});
server.on('tlsClientError', (err) => emit({ ev: 'tlsError', message: String(err.message) }));
const wss = new WebSocketServer({ server, handleProtocols: (protocols) => protocols.values().next().value || false });
let current = null;
let autoreply = null;
let quiet = false;
const sentAt = new Map();  // stream id -> time of the peer's last frame on it (hrtime, ns)

// The JSON part of a message, inflated when the message is compressed (u32 little-endian length,
// then a zlib stream); undefined when it does not parse.
function jsonOf(bytes, compressed) {
  try {
    const text = compressed ? zlib.inflateSync(bytes.subarray(4)) : bytes;
    return JSON.parse(text.toString('utf8'));
  } catch (e) {
    return undefined;
  }
}

// The reply for one request: "byCmd" of the autoreply command holds replies per "cmd" of the
// request, overriding its own "json" and "status".
function replyFor(rule, request) {
  const cmd = request && typeof request.cmd === 'string' ? request.cmd : '';
  const args = request && request.args;
  const step = args && typeof args.step === 'string' ? args.step : '';
  const byCmd = rule.byCmd || {};
  return (step && byCmd[cmd + ':' + step]) || byCmd[cmd] || rule;
}

function replyFrame(ws, streamId, reply) {
  if (reply.drop) {
    ws._socket.destroy();
    return;
  }
  const payload = Buffer.from(JSON.stringify(reply.json ?? {}));
  const frame = frameBytes({ streamId, flags: 0x0e, status: reply.status ?? 0, payload: payload.toString('hex') });
  const send = () => { if (ws.readyState === ws.OPEN) ws.send(frame, { binary: true }); };
  if (reply.delayMs) setTimeout(send, reply.delayMs); else send();
}

function onFrame(ws, streams, h, payload) {
  let m = streams.get(h.streamId);
  if (!m) {
    m = { flags: h.flags, status: h.status, statuses: [], frames: 0, size: 0, hash: crypto.createHash('sha256'),
      json: [], compressed: (h.flags & 0x80) !== 0 };
    streams.set(h.streamId, m);
  }
  m.frames += 1;
  m.size += payload.length;
  m.statuses.push(h.status);
  m.hash.update(payload);
  if (h.dataType === 1) m.json.push(Buffer.from(payload));
  if ((h.flags & 0x08) === 0) return;
  streams.delete(h.streamId);
  const event = { ev: 'message', streamId: h.streamId, flags: m.flags, status: m.status, statuses: m.statuses,
    frames: m.frames, size: m.size, sha256: m.hash.digest('hex'), compressed: m.compressed };
  if (sentAt.has(h.streamId)) {
    event.sinceSentUs = Number((process.hrtime.bigint() - sentAt.get(h.streamId)) / 1000n);
    sentAt.delete(h.streamId);
  }
  if (m.json.length) event.json = jsonOf(Buffer.concat(m.json), m.compressed);
  emit(event);
  if (autoreply && (m.flags & 0x01) !== 0) replyFrame(ws, h.streamId, replyFor(autoreply, event.json));
}

wss.on('connection', (ws, req) => {
  current = ws;
  const cert = req.socket.getPeerCertificate();
  emit({ ev: 'connection', cn: cert && cert.subject ? cert.subject.CN : '', protocol: ws.protocol });
  let rx = Buffer.alloc(0);
  const streams = new Map();
  ws.on('message', (data) => {
    rx = rx.length ? Buffer.concat([rx, data]) : Buffer.from(data);
    while (rx.length >= 40) {
      const h = decodeHeader(rx);
      if (!h) { emit({ ev: 'bad' }); rx = rx.subarray(1); continue; }
      if (rx.length < 40 + h.chunkLen) break;
      const payload = rx.subarray(40, 40 + h.chunkLen);
      if (!quiet) {
        emit(Object.assign({ ev: 'frame', size: payload.length,
          payload: payload.subarray(0, 256).toString('hex') }, h));
      }
      onFrame(ws, streams, h, payload);
      rx = rx.subarray(40 + h.chunkLen);
    }
  });
  ws.on('close', () => { emit({ ev: 'close' }); if (current === ws) current = null; });
});

readline.createInterface({ input: process.stdin }).on('line', (line) => {
  const cmd = JSON.parse(line);
  const ws = current;
  if (cmd.cmd === 'frame' || cmd.cmd === 'raw') {
    if (!ws) return emit({ ev: 'noConnection' });
    const parts = [];
    if (cmd.cmd === 'raw') {
      parts.push(Buffer.from(cmd.hex, 'hex'));
    } else {
      for (const frame of (cmd.frames ?? [cmd])) {
        parts.push(frameBytes(frame));
        if (cmd.garbage) parts.push(Buffer.from(cmd.garbage, 'hex'));
      }
    }
    const bytes = Buffer.concat(parts);
    if (cmd.cmd === 'frame') {
      const now = process.hrtime.bigint();
      for (const frame of (cmd.frames ?? [cmd])) sentAt.set(frame.streamId ?? 0, now);
      if (sentAt.size > 4096) sentAt.delete(sentAt.keys().next().value);
    }
    let from = 0;
    for (const at of [...(cmd.split ?? []), bytes.length]) {
      if (at > from) ws.send(bytes.subarray(from, at), { binary: true });
      from = Math.max(from, at);
    }
    if (cmd.dropAfter !== undefined) ws._socket.destroy();
  } else if (cmd.cmd === 'pause') {
    if (ws) ws._socket.pause();
  } else if (cmd.cmd === 'resume') {
    if (ws) ws._socket.resume();
  } else if (cmd.cmd === 'drop') {
    if (ws) ws._socket.destroy();
  } else if (cmd.cmd === 'autoreply') {
    autoreply = cmd.off ? null : cmd;
    emit({ ev: 'autoreply' });
  } else if (cmd.cmd === 'flood') {
    if (!ws) return emit({ ev: 'noConnection' });
    const streamId = cmd.streamId ?? 1;
    const count = cmd.count ?? 1;
    const body = Buffer.from(JSON.stringify(cmd.json ?? {}));
    const chunk = Buffer.alloc(cmd.size ?? 65536, 0x5a);
    ws.send(frameBytes({ streamId, flags: 0x05, totalChunks: 0, payload: body.toString('hex') }), { binary: true });
    let sent = 0;
    const next = () => {
      if (sent === count || ws.readyState !== ws.OPEN) return emit({ ev: 'flooded', frames: sent });
      const header = encodeHeader({ streamId, seq: sent + 1, chunkIndex: sent + 1, totalChunks: 0,
        chunkLen: chunk.length, totalLen: 0, flags: 0x05, dataType: 2 });
      sent += 1;
      ws.send(Buffer.concat([header, chunk]), { binary: true }, next);
    };
    next();
  } else if (cmd.cmd === 'quiet') {
    quiet = !!cmd.on;
  } else if (cmd.cmd === 'close') {
    if (ws) ws.close();
  }
}).on('close', () => process.exit(0));

server.listen(0, listenHost || '127.0.0.1', () => emit({ ev: 'listening', port: server.address().port }));
