// Loads a fleet scan's JSON Lines into DuckDB and prints what it counted, as JSON:
//   node load_jsonl.js missions.jsonl
const { DuckDBInstance } = require("@duckdb/node-api");

async function main() {
  const file = process.argv[2].replace(/'/g, "''");
  const instance = await DuckDBInstance.create(":memory:");
  const db = await instance.connect();
  await db.run(`CREATE TABLE missions AS SELECT * FROM read_json('${file}', format = 'newline_delimited')`);
  const one = async (sql) => Number((await db.runAndReadAll(sql)).getRows()[0][0]);
  const result = {
    missions: await one("SELECT count(*) FROM missions"),
    failed: await one("SELECT count(*) FROM missions WHERE status = 'failed'"),
    findings: await one("SELECT count(*) FROM (SELECT unnest(findings) FROM missions)"),
    planted: await one(
      "SELECT count(*) FROM (SELECT unnest(findings) AS f FROM missions) WHERE f.robot = 'amr-07'"),
  };
  console.log(JSON.stringify(result));
}

main().catch((e) => {
  console.error(e.message);
  process.exit(1);
});
