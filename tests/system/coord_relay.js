// Links stations' local WebSocket servers for the coordination tests, as stations on one network
// would be linked: for each pair A, B one connection to A standing for B and one to B standing
// for A, each frame forwarded to the other side. A link can be cut and joined again; a
// connection that closes (a station restarted) is opened again every 500 ms.
//   node coord_relay.js <config.json>     config: {"stations": [{"id": "A", "url": "ws://..."}, ...]}
// Commands on standard input, one JSON line each:
//   {"cmd":"cut","a":"A","b":"B"}   {"cmd":"join","a":"A","b":"B"}   {"cmd":"exit"}
//   {"cmd":"mute","from":"A","to":"B"}   {"cmd":"unmute","from":"A","to":"B"}   (one direction only)
// Events on standard output: {"ev":"open","to":"A","for":"B"}, {"ev":"close","to":"A","for":"B"},
// {"ev":"ready"} once every connection was open once.
'use strict';

const fs = require('fs');
const readline = require('readline');
const WebSocket = require('ws');

const report = (event) => process.stdout.write(JSON.stringify(event) + '\n');
const config = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const links = new Map();
const muted = new Set();  // "A>B": frames from A are not delivered to B
let exiting = false;
let opened = 0;
let readySent = false;

const key = (a, b) => [a, b].sort().join('|');

// One side of a link: the connection to station `to` standing for station `peer`.
function connect(link, side) {
  if (exiting) return;
  const { to, peer } = side;
  const socket = new WebSocket(to.url);
  side.socket = socket;
  socket.on('open', () => {
    report({ ev: 'open', to: to.id, for: peer.id });
    if (!side.everOpen) {
      side.everOpen = true;
      opened += 1;
      if (!readySent && opened === links.size * 2) {
        readySent = true;
        report({ ev: 'ready' });
      }
    }
  });
  socket.on('message', (data, isBinary) => {
    const other = side === link.a ? link.b : link.a;
    if (muted.has(`${to.id}>${peer.id}`)) return;
    if (!link.cut && other.socket && other.socket.readyState === WebSocket.OPEN) {
      other.socket.send(data, { binary: isBinary });
    }
  });
  socket.on('error', () => {});
  socket.on('close', () => {
    if (side.socket !== socket) return;
    side.socket = null;
    report({ ev: 'close', to: to.id, for: peer.id });
    setTimeout(() => connect(link, side), 500);
  });
}

const stations = config.stations;
for (let i = 0; i < stations.length; i++) {
  for (let j = i + 1; j < stations.length; j++) {
    const link = {
      cut: false,
      a: { to: stations[i], peer: stations[j], socket: null },
      b: { to: stations[j], peer: stations[i], socket: null },
    };
    links.set(key(stations[i].id, stations[j].id), link);
  }
}
for (const link of links.values()) {
  connect(link, link.a);
  connect(link, link.b);
}

readline.createInterface({ input: process.stdin }).on('line', (line) => {
  let command;
  try {
    command = JSON.parse(line);
  } catch (e) {
    return;
  }
  if (command.cmd === 'exit') {
    exiting = true;
    for (const link of links.values()) {
      for (const side of [link.a, link.b]) if (side.socket) side.socket.terminate();
    }
    setTimeout(() => process.exit(0), 100);
    return;
  }
  if (command.cmd === 'mute' || command.cmd === 'unmute') {
    const direction = `${command.from}>${command.to}`;
    if (command.cmd === 'mute') muted.add(direction);
    else muted.delete(direction);
    return;
  }
  const link = links.get(key(command.a, command.b));
  if (link && (command.cmd === 'cut' || command.cmd === 'join')) link.cut = command.cmd === 'cut';
});
