// A loopback file server for the transfer tests: PUT stores the request body under the folder
// given as the first argument, named by the last part of the request path; GET serves such a
// file (404 when missing). Prints "PORT <n>" once it listens on 127.0.0.1 and "PUT <name> <bytes>"
// after each stored file (written to a temporary name, then renamed).
'use strict';
const http = require('http');
const fs = require('fs');
const path = require('path');

const folder = process.argv[2];

const server = http.createServer((req, res) => {
  const name = path.basename(decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname));
  const file = path.join(folder, name);
  if (req.method === 'PUT') {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      fs.writeFileSync(file + '.part', body);
      fs.renameSync(file + '.part', file);
      process.stdout.write(`PUT ${name} ${body.length}\n`);
      res.writeHead(201);
      res.end();
    });
    return;
  }
  if (req.method === 'GET') {
    fs.readFile(file, (err, data) => {
      res.writeHead(err ? 404 : 200);
      res.end(err ? undefined : data);
    });
    return;
  }
  res.writeHead(405);
  res.end();
});

server.listen(0, '127.0.0.1', () => process.stdout.write(`PORT ${server.address().port}\n`));
process.on('SIGTERM', () => server.close(() => process.exit(0)));
