// Two bare ends for the sync benchmark: WebSocket servers "A" and "B" that the relay
// (coord_relay.js) links as it links stations. Once both have the relay's connection, A sends
// `count` text frames of `size` bytes one at a time, each after B's short answer to the one
// before (stop-and-wait, no signing, no disk), and prints {"seconds":..,"bytes":..}.
//   node stop_and_wait_ends.js <portA> <portB> <size> <count>
'use strict';

const WebSocket = require('ws');

const [portA, portB, size, count] = process.argv.slice(2).map(Number);
const frame = 'x'.repeat(size);
const a = new WebSocket.Server({ port: portA, maxPayload: 8 * 1024 * 1024 });
const b = new WebSocket.Server({ port: portB, maxPayload: 8 * 1024 * 1024 });
let toB = null;
let toA = null;

function maybeStart() {
  if (!toB || !toA) return;
  let sent = 0;
  const start = process.hrtime.bigint();
  toB.on('message', () => {
    if (sent === count) {
      const seconds = Number(process.hrtime.bigint() - start) / 1e9;
      process.stdout.write(JSON.stringify({ seconds, bytes: size * count }) + '\n');
      process.exit(0);
    }
    sent += 1;
    toB.send(frame);
  });
  sent += 1;
  toB.send(frame);
}

// A's connection from the relay carries frames to B; B's answers each frame on its own.
a.on('connection', (socket) => {
  toB = socket;
  maybeStart();
});
b.on('connection', (socket) => {
  toA = socket;
  socket.on('message', () => socket.send('{"ack":true}'));
  maybeStart();
});
