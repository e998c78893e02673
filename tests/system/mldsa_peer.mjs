// Independent ML-DSA-65 peer for the firmware's signing tests (npm package @noble/post-quantum).
//   node mldsa_peer.mjs fixture            the known-answer fixture as JSON on standard output
//   node mldsa_peer.mjs run <request.json>  runs the request's operations, answers in JSON
//   node mldsa_peer.mjs bench <seconds>     operations per second as JSON
//   node mldsa_peer.mjs selftest            the digests that the start-up self-test expects
// Bytes travel as lowercase hex.
import { readFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { ml_dsa65 } from '@noble/post-quantum/ml-dsa.js';

const hex = (bytes) => Buffer.from(bytes).toString('hex');
const bytes = (text) => new Uint8Array(Buffer.from(text ?? '', 'hex'));

// Messages both sides build the same way.
export const HEARTBEAT =
  '{"authenticated":false,"energy_group_id":7,"nonce":"00112233445566778899aabbccddeeff",' +
  '"station_id":"ZRN-0001","timestamp":1767225600000,"topological_group_id":3,"type":"HEARTBEAT"}';
function pattern(length) {
  const out = new Uint8Array(length);
  for (let i = 0; i < length; i++) out[i] = (i * 131 + 17) & 0xff;
  return out;
}
function message(name) {
  if (name === 'empty') return new Uint8Array(0);
  if (name === 'heartbeat') return new TextEncoder().encode(HEARTBEAT);
  if (name === 'large') return pattern(87400);
  throw new Error('unknown message ' + name);
}
function contextOf(length) {
  const out = new Uint8Array(length);
  for (let i = 0; i < length; i++) out[i] = (i * 7 + 1) & 0xff;
  return out;
}

function sign(msg, secretKey, context, rnd) {
  return ml_dsa65.sign(msg, secretKey, { context, extraEntropy: rnd === undefined ? false : rnd });
}

function fixture() {
  const seeds = [
    { name: 'counting', seed: hex(Uint8Array.from({ length: 32 }, (_, i) => i)) },
    { name: 'acvp-keygen-26', seed: '8ab6448bf58f897d528a8de9f8e59329ac929a9cde7edf3e27e01bc9ef128a67' },
  ];
  const fixedRnd = Uint8Array.from({ length: 32 }, (_, i) => 0xa0 + i);
  const keys = [];
  for (const { name, seed } of seeds) {
    const { publicKey, secretKey } = ml_dsa65.keygen(bytes(seed));
    const signatures = [];
    for (const contextLength of [0, 1, 255]) {
      for (const msg of ['empty', 'heartbeat', 'large']) {
        for (const rnd of [undefined, fixedRnd]) {
          signatures.push({
            message: msg,
            context_length: contextLength,
            rnd: rnd === undefined ? '' : hex(rnd),
            signature: hex(sign(message(msg), secretKey, contextOf(contextLength), rnd)),
          });
        }
      }
    }
    let longContextRefused = false;
    try {
      sign(message('empty'), secretKey, contextOf(256));
    } catch {
      longContextRefused = true;
    }
    keys.push({
      name, seed, public_key: hex(publicKey), secret_key: hex(secretKey),
      public_key_sha256: createHash('sha256').update(publicKey).digest('hex'),
      secret_key_sha256: createHash('sha256').update(secretKey).digest('hex'),
      context_256_refused: longContextRefused, signatures,
    });
  }
  return { heartbeat: HEARTBEAT, keys };
}

// Operations of a request: {"ops": [{"op": ..., ...}, ...]} -> {"results": [...]}.
function run(request) {
  const results = [];
  for (const op of request.ops) {
    switch (op.op) {
      case 'keygen': {
        const { publicKey, secretKey } = ml_dsa65.keygen(bytes(op.seed));
        results.push({ public_key: hex(publicKey), secret_key: hex(secretKey) });
        break;
      }
      case 'sign': {
        const rnd = op.rnd === undefined ? undefined : bytes(op.rnd);
        const signature = op.hedged
          ? ml_dsa65.sign(bytes(op.message), bytes(op.secret_key), { context: bytes(op.context) })
          : sign(bytes(op.message), bytes(op.secret_key), bytes(op.context), rnd);
        results.push({ signature: hex(signature) });
        break;
      }
      case 'verify': {
        let ok;
        try {
          ok = ml_dsa65.verify(bytes(op.signature), bytes(op.message), bytes(op.public_key),
                               { context: bytes(op.context) });
        } catch {
          ok = false;
        }
        results.push({ ok });
        break;
      }
      case 'batch': {
        // SHA-256 over pk || deterministic signature of each seed and message pair.
        const hash = createHash('sha256');
        for (let i = 0; i < op.count; i++) {
          const seed = Uint8Array.from({ length: 32 }, (_, j) => (i * 7 + j * 13 + 5) & 0xff);
          const msg = pattern((i * 37) % 1000);
          const { publicKey, secretKey } = ml_dsa65.keygen(seed);
          hash.update(publicKey);
          hash.update(sign(msg, secretKey, new Uint8Array(0)));
        }
        results.push({ sha256: hash.digest('hex') });
        break;
      }
      default:
        throw new Error('unknown op ' + op.op);
    }
  }
  return { results };
}

function bench(seconds) {
  const rate = (fn) => {
    const end = performance.now() + seconds * 1000;
    let n = 0;
    const start = performance.now();
    while (performance.now() < end) { fn(); n++; }
    return n / ((performance.now() - start) / 1000);
  };
  const seed = Uint8Array.from({ length: 32 }, (_, i) => i);
  const { publicKey, secretKey } = ml_dsa65.keygen(seed);
  const out = { keygen: rate(() => ml_dsa65.keygen(seed)) };
  for (const name of ['heartbeat', 'large']) {
    const msg = message(name);
    const sig = sign(msg, secretKey, new Uint8Array(0));
    out[name] = {
      sign_hedged: rate(() => ml_dsa65.sign(msg, secretKey)),
      sign_deterministic: rate(() => sign(msg, secretKey, new Uint8Array(0))),
      verify: rate(() => ml_dsa65.verify(sig, msg, publicKey)),
    };
  }
  return out;
}

// Keys of the counting seed and two signatures (deterministic, fixed randomness) of one short
// message under one context, each as its first 32 bytes of SHAKE256.
function selftest() {
  const shake = (data) => createHash('shake256', { outputLength: 32 }).update(data).digest('hex');
  const seed = Uint8Array.from({ length: 32 }, (_, i) => i);
  const msg = new TextEncoder().encode('station coordination self-test');
  const context = new TextEncoder().encode('zarn-self-test');
  const rnd = Uint8Array.from({ length: 32 }, (_, i) => 0xa0 + i);
  const { publicKey, secretKey } = ml_dsa65.keygen(seed);
  return {
    public_key: shake(publicKey),
    secret_key: shake(secretKey),
    deterministic: shake(sign(msg, secretKey, context)),
    fixed_rnd: shake(sign(msg, secretKey, context, rnd)),
  };
}

const [mode, argument] = process.argv.slice(2);
if (mode === 'fixture') {
  process.stdout.write(JSON.stringify(fixture(), null, 1) + '\n');
} else if (mode === 'run') {
  process.stdout.write(JSON.stringify(run(JSON.parse(readFileSync(argument, 'utf8')))) + '\n');
} else if (mode === 'selftest') {
  process.stdout.write(JSON.stringify(selftest()) + '\n');
} else if (mode === 'bench') {
  process.stdout.write(JSON.stringify(bench(Number(argument ?? 1))) + '\n');
} else {
  process.stderr.write('usage: mldsa_peer.mjs fixture | run <request.json> | bench <seconds>\n');
  process.exit(2);
}
