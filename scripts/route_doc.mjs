#!/usr/bin/env node
// Writes docs/api/routes.md, the REST API's route reference, from the route table the HTTP
// service serves (src/zarn/http/route_table.cpp) and one example request and reply per route
// (docs/api/route-examples.json), and the Modbus register map of docs/installer-guide.md from
// the example reply of GET /protocols/modbus_tcp/registers (a system test holds that reply to
// the running firmware's map).
//
//   node scripts/route_doc.mjs            write both
//   node scripts/route_doc.mjs --check    fail when a route has no example, an example names no
//                                         route, or either document differs from what it writes
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const tablePath = path.join(root, "src/zarn/http/route_table.cpp");
const examplesPath = path.join(root, "docs/api/route-examples.json");
const docPath = path.join(root, "docs/api/routes.md");
const guidePath = path.join(root, "docs/installer-guide.md");
const mapBegin = "<!-- modbus-register-map: written by node scripts/route_doc.mjs -->";
const mapEnd = "<!-- /modbus-register-map -->";

// The rows of the route table, in registration order.
function readRoutes() {
  const text = fs.readFileSync(tablePath, "utf8");
  const rows = [];
  const row = /\{MethodE::(Get|Post|Delete), "([^"]+)", "([A-Za-z0-9_]+)"\}/g;
  for (const m of text.matchAll(row)) {
    rows.push({ method: m[1].toUpperCase(), path: m[2], handler: m[3] });
  }
  const count = /kRouteCount = (\d+)/.exec(fs.readFileSync(path.join(root, "include/zarn/http/route_table.h"), "utf8"));
  if (!count || Number(count[1]) !== rows.length) {
    throw new Error(`read ${rows.length} routes from the table, the header says ${count ? count[1] : "?"}`);
  }
  return rows;
}

function curlOf(route, example) {
  const url = `http://127.0.0.1:25430${route.path}${example.query ?? ""}`;
  const parts = ["curl -s"];
  if (route.method !== "GET") parts.push(`-X ${route.method}`);
  parts.push(`'${url}'`);
  if (example.body !== undefined) {
    parts.push("-H 'Content-Type: application/json'");
    parts.push(`-d '${JSON.stringify(example.body)}'`);
  }
  for (const [name, value] of Object.entries(example.form ?? {})) {
    parts.push(value.startsWith("@") ? `-F '${name}=@${name}.pem'` : `-F '${name}=${value}'`);
  }
  return parts.join(" ");
}

function render(routes, examples) {
  const out = [];
  out.push("# REST API routes", "");
  out.push("Written by `node scripts/route_doc.mjs` from the route table of the HTTP service",
    "(`src/zarn/http/route_table.cpp`) and the examples in `docs/api/route-examples.json`; the test",
    "command checks that it is up to date. Do not edit it by hand.", "");
  out.push("Every route answers on port 25430 (setting \"services\"/\"http\"/\"port\"). Requests from the",
    "station itself (127.0.0.1, ::1) that no browser made are admitted as they are; any other request",
    "needs the header `X-Key` with the API key (\"services\"/\"http\"/\"api_key\"); see the",
    "[installer's guide](../installer-guide.md#the-rest-api). Bodies are JSON. The replies below",
    "were taken from a station running on its embedded default with two simulated charge points;",
    "identifiers, times and measurements differ on another station.", "");
  out.push(`${routes.length} routes, in the order the service registers them:`, "");
  out.push("| method | path | handler |", "|---|---|---|");
  for (const r of routes) {
    out.push(`| ${r.method} | [\`${r.path}\`](#${anchor(r)}) | \`${r.handler}\` |`);
  }
  out.push("");
  for (const r of routes) {
    const e = examples[`${r.method} ${r.path}`];
    out.push(`## ${r.method} ${r.path}`, "");
    if (e.about) out.push(e.about, "");
    out.push("```sh", curlOf(r, e), "```", "");
    out.push(`Reply (HTTP ${e.status ?? 200}):`, "");
    const reply = typeof e.reply === "string" ? e.reply : JSON.stringify(e.reply, null, 2);
    out.push(typeof e.reply === "string" ? "```" : "```json", reply, "```", "");
  }
  return out.join("\n");
}

function anchor(route) {
  return `${route.method} ${route.path}`.toLowerCase().replace(/[^a-z0-9 _-]/g, "").replace(/ /g, "-");
}

// The register map as tables: the device block, then the block of each charge point.
function registerTables(map) {
  const out = [];
  for (const [name, block] of Object.entries(map.blocks)) {
    const perConnector = block.segment_size !== undefined;
    out.push("");
    out.push(perConnector
      ? `Per charge point: block n (0, 1, ...) starts at ${block.base} + n × ${block.segment_size}; addresses are offsets in the block.`
      : `Station block (${name}), from ${block.base}:`);
    out.push("", "| address | name | kind | type | unit | writable | meaning |", "|---|---|---|---|---|---|---|");
    for (const r of block.registers) {
      const address = r.width > 1 ? `${r.address}–${r.address + r.width - 1}` : `${r.address}`;
      out.push(`| ${address} | \`${r.name}\` | ${r.kind} | ${r.data_type} | ${r.unit || ""} | ${r.writable ? "yes" : "no"} | ${r.description} |`);
    }
  }
  out.push("");
  return out.join("\n");
}

function guideWithMap(guide, map) {
  const begin = guide.indexOf(mapBegin);
  const end = guide.indexOf(mapEnd);
  if (begin < 0 || end < begin) throw new Error("docs/installer-guide.md has no register map markers");
  return guide.slice(0, begin + mapBegin.length) + "\n" + registerTables(map) + guide.slice(end);
}

const routes = readRoutes();
const examples = JSON.parse(fs.readFileSync(examplesPath, "utf8"));
const keys = new Set(routes.map((r) => `${r.method} ${r.path}`));
const problems = [];
for (const k of keys) if (!(k in examples)) problems.push(`no example for ${k}`);
for (const k of Object.keys(examples)) if (!keys.has(k)) problems.push(`example for ${k}, which is no route`);
if (problems.length) {
  console.error(problems.join("\n"));
  process.exit(1);
}
const doc = render(routes, examples);
const guideNow = fs.readFileSync(guidePath, "utf8");
const guide = guideWithMap(guideNow, examples["GET /protocols/modbus_tcp/registers"].reply);
if (process.argv.includes("--check")) {
  const committed = fs.existsSync(docPath) ? fs.readFileSync(docPath, "utf8") : "";
  const stale = [];
  if (committed !== doc) stale.push("docs/api/routes.md");
  if (guideNow !== guide) stale.push("the register map of docs/installer-guide.md");
  if (stale.length) {
    console.error(`${stale.join(" and ")} out of date: run node scripts/route_doc.mjs`);
    process.exit(1);
  }
  console.log(`docs/api/routes.md (${routes.length} routes) and the register map are up to date`);
} else {
  fs.writeFileSync(docPath, doc);
  fs.writeFileSync(guidePath, guide);
  console.log(`wrote docs/api/routes.md (${routes.length} routes) and the register map`);
}
