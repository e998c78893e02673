#!/usr/bin/env node
// Sends every example request of docs/api/route-examples.json to a running station, in the
// order of the file, and stores each reply and its status back in the file; then
// `node scripts/route_doc.mjs` writes the route reference again. Run it against a station on
// its embedded default with two simulated charge points (scripts/run.sh makes one):
//
//   node scripts/route_examples_capture.mjs [--out FILE] [http://127.0.0.1:25430]
//
// With --out the examples and their new replies go to FILE and the committed file stays as it is
// (the system test that holds the document to the firmware compares the two).
//
// An example's "template" is its request body with "$NAME" standing for a value an earlier reply
// gave (its "save" names them: {"NAME": "reply member"}); the body sent is stored as "body". An
// example marked "capture": false keeps the reply written by hand (a route whose effect, a
// restart for instance, does not suit a capture run).
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const examplesPath = path.join(root, "docs/api/route-examples.json");
const args = process.argv.slice(2);
const outAt = args.indexOf("--out");
if (outAt >= 0 && args[outAt + 1] === undefined) throw new Error("--out needs a file");
const outPath = outAt >= 0 ? path.resolve(args.splice(outAt, 2)[1]) : examplesPath;
const base = args[0] ?? "http://127.0.0.1:25430";
const examples = JSON.parse(fs.readFileSync(examplesPath, "utf8"));

const saved = {};
const fill = (text) => text.replace(/"\$([A-Z0-9_]+)"|\$([A-Z0-9_]+)/g, (all, quoted, bare) => {
  const name = quoted ?? bare;
  if (!(name in saved)) throw new Error(`no saved value ${name}`);
  return quoted ? JSON.stringify(saved[name]) : String(saved[name]);
});

for (const [key, example] of Object.entries(examples)) {
  if (example.capture === false) continue;
  const [method, route] = key.split(" ");
  if (example.template !== undefined) example.body = JSON.parse(fill(JSON.stringify(example.template)));
  if (example.query_template !== undefined) example.query = fill(example.query_template);
  const init = { method, headers: {} };
  if (example.body !== undefined) {
    init.headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(example.body);
  }
  if (example.form !== undefined) {
    const form = new FormData();
    for (const [name, value] of Object.entries(example.form)) {
      if (value.startsWith("@")) {
        form.append(name, new Blob([value.slice(1)]), `${name}.pem`);
      } else {
        form.append(name, value);
      }
    }
    init.body = form;
  }
  const reply = await fetch(base + route + (example.query ?? ""), init);
  const text = await reply.text();
  example.status = reply.status;
  try {
    example.reply = JSON.parse(text);
  } catch {
    example.reply = text;
  }
  for (const [name, member] of Object.entries(example.save ?? {})) {
    saved[name] = example.reply?.[member];
    saved[`${name}_TEXT`] = String(saved[name]);
  }
  if (example.wait_ms) await new Promise((done) => setTimeout(done, example.wait_ms));
}
fs.writeFileSync(outPath, JSON.stringify(examples, null, 2) + "\n");
console.log(`captured ${Object.keys(examples).length} examples from ${base} into ${path.relative(process.cwd(), outPath) || outPath}`);
