// A scriptable WebSocket client for the system tests of the local WebSocket server.
//
// Reads one JSON command per line on standard input and writes one JSON line per event on
// standard output. Several connections may be open at once, each under an id of the caller's
// choice. Frames are reported with their exact text so that the caller can check how they were
// written.
//
// Commands:
//   {"cmd":"open","id":"a","url":"ws://127.0.0.1:25433"}   -> {"id":"a","ev":"open"}
//       optional: "headers" {name: value} of the upgrade request, "origin", "localAddress"
//       (the client's source address); a refused upgrade reports
//       {"id":"a","ev":"error","message":"...","status":403}
//   {"cmd":"send","id":"a","text":"..."}
//   {"cmd":"flood","id":"a","text":"...","count":1000}       -> {"id":"a","ev":"flooded"}
//   {"cmd":"pause","id":"a"}  stop reading from the socket (the server's frames pile up)
//   {"cmd":"resume","id":"a"}
//   {"cmd":"close","id":"a"}
//   {"cmd":"exit"}
// Events:
//   {"id":"a","ev":"message","data":"<frame text>","t":<ms since the epoch>}
//   {"id":"a","ev":"close","code":1000}
//   {"id":"a","ev":"error","message":"..."}
'use strict';

const readline = require('readline');
const WebSocket = require('ws');

const sockets = new Map();

function report(event) {
  process.stdout.write(JSON.stringify(event) + '\n');
}

function withSocket(command, action) {
  const ws = sockets.get(command.id);
  if (!ws) {
    report({ id: command.id, ev: 'error', message: 'no such connection' });
    return;
  }
  action(ws);
}

function open(command) {
  const options = { perMessageDeflate: false };
  for (const key of ['headers', 'origin', 'localAddress']) {
    if (command[key] !== undefined) options[key] = command[key];
  }
  const ws = new WebSocket(command.url, options);
  ws.on('unexpected-response', (request, response) => {
    report({ id: command.id, ev: 'error', message: 'upgrade refused', status: response.statusCode });
    sockets.delete(command.id);
    request.destroy();
  });
  sockets.set(command.id, ws);
  ws.on('open', () => report({ id: command.id, ev: 'open' }));
  ws.on('message', (data, isBinary) =>
    report({ id: command.id, ev: 'message', binary: isBinary, data: data.toString('utf8'), t: Date.now() }));
  ws.on('close', (code) => {
    sockets.delete(command.id);
    report({ id: command.id, ev: 'close', code });
  });
  ws.on('error', (error) => report({ id: command.id, ev: 'error', message: String(error.message || error) }));
}

function flood(ws, command) {
  for (let i = 1; i < command.count; ++i) {
    ws.send(command.text);
  }
  ws.send(command.text, () => report({ id: command.id, ev: 'flooded' }));
}

const input = readline.createInterface({ input: process.stdin });
input.on('line', (line) => {
  if (line.trim() === '') {
    return;
  }
  const command = JSON.parse(line);
  switch (command.cmd) {
    case 'open':
      open(command);
      break;
    case 'send':
      withSocket(command, (ws) => ws.send(command.text));
      break;
    case 'flood':
      withSocket(command, (ws) => flood(ws, command));
      break;
    case 'pause':
      withSocket(command, (ws) => ws.pause());
      break;
    case 'resume':
      withSocket(command, (ws) => ws.resume());
      break;
    case 'close':
      withSocket(command, (ws) => ws.close());
      break;
    case 'exit':
      process.exit(0);
      break;
    default:
      report({ id: command.id, ev: 'error', message: 'unknown command ' + command.cmd });
  }
});
// The test that drives the peer went away: leave as well.
input.on('close', () => process.exit(0));
