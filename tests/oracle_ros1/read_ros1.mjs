// Prints every message of each ROS 1 bag named on the command line, after a "file <path>" line,
// as "<topic> <receive time in ns> <values>", reading with @foxglove/rosbag and decoding with
// @foxglove/rosmsg-serialization. The values are the decoded message flattened in definition
// order: float64 bits in hex for every plain number, decimal for 64-bit integers, hex bytes for
// uint8/int8 arrays and for strings (their UTF-8), "[n" ... "]" around other arrays.
//   node read_ros1.mjs [--count] BAG...
import { Bag } from "@foxglove/rosbag";
import { FileReader } from "@foxglove/rosbag/node.js";
import { parse as parseMessageDefinition } from "@foxglove/rosmsg";
import { MessageReader } from "@foxglove/rosmsg-serialization";
import Bzip2 from "@foxglove/wasm-bz2";
import lz4 from "@foxglove/wasm-lz4";

const bzip2 = await Bzip2.init();
await lz4.isLoaded;
const decompress = {
  bz2: (buffer, size) => bzip2.decompress(buffer, size, { small: false }),
  lz4: (buffer, size) => lz4(buffer, size),
};

const hex = (bytes) => Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength).toString("hex");
const bits = (x) => {
  const view = new DataView(new ArrayBuffer(8));
  view.setFloat64(0, x, true);
  return view.getBigUint64(0, true).toString(16);
};

function flatten(value, out) {
  if (typeof value === "bigint") out.push(value.toString());
  else if (typeof value === "number") out.push(bits(value));
  else if (typeof value === "boolean") out.push(value ? "true" : "false");
  else if (typeof value === "string") out.push("s" + Buffer.from(value, "utf8").toString("hex"));
  else if (value instanceof Uint8Array || value instanceof Int8Array) out.push("b" + hex(value));
  else if (ArrayBuffer.isView(value) || Array.isArray(value)) {
    out.push(`[${value.length}`);
    for (const v of value) flatten(v, out);
    out.push("]");
  } else if (value !== null && typeof value === "object") {
    for (const v of Object.values(value)) flatten(v, out);
  } else out.push(String(value));
}

// With --count, only the number of messages per topic is printed (nothing decoded): the reading
// the benchmark times.
const count = process.argv[2] === "--count";
// Some recorders left std_msgs/Header out of the definitions that use it; it is ROS 1's own.
const headerText = "uint32 seq\ntime stamp\nstring frame_id\n";
const withHeader = (text) =>
  /^\s*Header\s/m.test(text) && !/^MSG: std_msgs\/Header\s*$/m.test(text)
    ? `${text}\n${"=".repeat(80)}\nMSG: std_msgs/Header\n${headerText}`
    : text;

const out = [];
for (const path of process.argv.slice(count ? 3 : 2)) {
  const file = new FileReader(path);
  const bag = new Bag(file, { decompress, parse: false });
  await bag.open();
  out.push(`file ${path}`);
  if (bag.chunkInfos.length === 0) {
    await file.close(); // the iterator wants a time range
    continue;
  }
  if (count) {
    const counts = new Map();
    for await (const m of bag.messageIterator({})) counts.set(m.topic, (counts.get(m.topic) ?? 0) + 1);
    for (const [topic, n] of counts) out.push(`${topic} ${n}`);
    await file.close();
    continue;
  }
  const readers = new Map();
  for (const [id, conn] of bag.connections) {
    readers.set(id, new MessageReader(parseMessageDefinition(withHeader(conn.messageDefinition))));
  }
  for await (const m of bag.messageIterator({})) {
    const tokens = [];
    flatten(readers.get(m.connectionId).readMessage(m.data), tokens);
    const ns = BigInt(m.timestamp.sec) * 1000000000n + BigInt(m.timestamp.nsec);
    out.push(`${m.topic} ${ns} ${tokens.join(" ")}`);
  }
  await file.close();
}
process.stdout.write(out.join("\n") + "\n");
