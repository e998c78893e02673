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

// The relay may still be opening its side towards B when both ends have their connection, so a
// first frame could be dropped: B greets until the first frame comes, and A starts on a greeting.
const HELLO = '{"hello":true}';
let started = false;

function start() {
  let sent = 0;
  const begin = process.hrtime.bigint();
  toB.on('message', (data) => {
    if (data.toString() === HELLO) return;
    if (sent === count) {
      const seconds = Number(process.hrtime.bigint() - begin) / 1e9;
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
  socket.on('message', (data) => {
    if (!started && data.toString() === HELLO) {
      started = true;
      start();
    }
  });
});
b.on('connection', (socket) => {
  const greeting = setInterval(() => socket.send(HELLO), 50);
  socket.on('message', () => {
    clearInterval(greeting);
    socket.send('{"ack":true}');
  });
});
