// Prints every message of each MCAP file named on the command line as "<topic> <log time>",
// after a "file <path>" line, reading with the @mcap/core stream reader (CRCs checked).
import { readFileSync } from "node:fs";
import { McapStreamReader } from "@mcap/core";
import zstd from "@foxglove/wasm-zstd";
import lz4 from "@foxglove/wasm-lz4";

await zstd.isLoaded;
await lz4.isLoaded;
const decompressHandlers = {
  zstd: (buffer, size) => zstd.decompress(buffer, Number(size)),
  lz4: (buffer, size) => lz4(buffer, Number(size)),
};

const out = [];
for (const path of process.argv.slice(2)) {
  const reader = new McapStreamReader({ decompressHandlers, validateCrcs: true });
  reader.append(readFileSync(path));
  const topics = new Map();
  out.push(`file ${path}`);
  for (let record; (record = reader.nextRecord()); ) {
    if (record.type === "Channel") topics.set(record.id, record.topic);
    if (record.type === "Message") out.push(`${topics.get(record.channelId)} ${record.logTime}`);
  }
  if (!reader.done()) throw new Error(`${path}: the reader stopped before the end`);
}
process.stdout.write(out.join("\n") + "\n");
