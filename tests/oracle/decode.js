// Decodes CDR payloads with an independent implementation, for the decoder's oracle test.
//
//   node decode.js IN.json OUT.json
//
// IN.json:  {"definitions": {"pkg/msg/Type": "<ros2msg text>", ...},
//            "messages": [{"type": "pkg/msg/Type", "data": "<base64 payload>"}, ...]}
// OUT.json: one entry per message, in order: {"ok": true, "value": {...}} or
//           {"ok": false, "error": "..."}. Typed arrays become arrays, 64-bit integers
//           {"bigint": "<decimal>"}, non-finite floats the strings "NaN", "Infinity", "-Infinity".
"use strict";
const fs = require("fs");
const { parse } = require("@foxglove/rosmsg");
const { MessageReader } = require("@foxglove/rosmsg2-serialization");

function plain(v) {
  if (typeof v === "bigint") return { bigint: v.toString() };
  if (typeof v === "number") {
    if (Number.isNaN(v)) return "NaN";
    if (!Number.isFinite(v)) return v > 0 ? "Infinity" : "-Infinity";
    return v;
  }
  if (ArrayBuffer.isView(v)) return Array.from(v, plain);
  if (Array.isArray(v)) return v.map(plain);
  if (v !== null && typeof v === "object") {
    const out = {};
    for (const key of Object.keys(v)) out[key] = plain(v[key]);
    return out;
  }
  return v;
}

const input = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
const readers = new Map();
const results = input.messages.map((m) => {
  try {
    let reader = readers.get(m.type);
    if (reader === undefined) {
      reader = new MessageReader(parse(input.definitions[m.type], { ros2: true }));
      readers.set(m.type, reader);
    }
    const bytes = new Uint8Array(Buffer.from(m.data, "base64"));
    return { ok: true, value: plain(reader.readMessage(bytes)) };
  } catch (e) {
    return { ok: false, error: String(e && e.message ? e.message : e) };
  }
});
fs.writeFileSync(process.argv[3], JSON.stringify(results));
