// Bodies of about 1 MB in many shapes, and bodies of 50 MB, to commands that
// read their arguments in different ways: none, a string, a record (with the
// members it names twice), any value. Each gets an error answer or its
// normal one and the shell goes on answering. How long each shape took is
// logged (the benchmarks, not this test, hold the goals for speed).
"use strict";
(() => {
  const { test, assert } = pagetest;
  const { fill, send, judge, stillAnswering, deepArrays, deepObjects, randomBytes } = bodies;
  const MB = 1000 * 1000;

  const targets = [
    ["pn_info", '{"x":@}'],
    ["pn_stat", '{"path":@}'],
    ["pn_open_dialog", '{"opts":@}'],
    ["pn_windows_open", '{"args":@}'],
    ["pn_control_reply", '{"id":1,"answer":@}'],
  ];

  // Members of an object: `count` of them, named by `name(i)`, each `value`.
  function members(count, name, value) {
    count = Math.floor(count);
    const parts = new Array(count);
    for (let i = 0; i < count; i++) parts[i] = JSON.stringify(name(i)) + ":" + value;
    return parts.join(",");
  }
  const list = (count, item) => "[" + new Array(Math.floor(count)).fill(item).join(",") + "]";
  const twice = (i) => "k" + (i >> 1);  // k0, k0, k1, k1, ...

  // Each about 1 MB.
  const shapes = [
    ["one long string", () => JSON.stringify("a".repeat(MB))],
    ["a string of escapes", () => '"' + "\\u00e9\\n".repeat(MB / 8) + '"'],
    ["arrays nested 500,000 deep", () => deepArrays(500000)],
    ["objects nested 200,000 deep", () => deepObjects(200000)],
    ["objects nested 100 deep, side by side", () => list(MB / 600, deepObjects(100))],
    ["arrays nested 100 deep, side by side", () => list(MB / 200, deepArrays(100))],
    ["one member given 100,000 times", () => "{" + members(MB / 10, () => "title", '"a"') + "}"],
    ["members given twice, 60,000 of them", () => "{" + members(MB / 8, twice, "0") + "}"],
    ["members given twice under a long name",
      () => "{" + JSON.stringify("n".repeat(MB / 4)) + ":{" + members(MB / 12, twice, "0") + "}}"],
    ["members given twice at each of 100 levels, side by side",
      () => list(MB / 1100, '{"a":0,"a":'.repeat(100) + "0" + "}".repeat(100))],
    ["members given twice beside many filters",
      () => '{"filters":' + list(MB / 60, '{"name":"n","extensions":[]}') + ',"x":{' +
        members(MB / 20, twice, "0") + "}}"],
    ["500,000 numbers", () => list(MB / 2, "0")],
    ["330,000 empty objects", () => list(MB / 3, "{}")],
    ["330,000 empty arrays", () => list(MB / 3, "[]")],
    ["a number of a million digits", () => "1".repeat(MB)],
    ["a fraction of a million digits", () => "0." + "1".repeat(MB)],
  ];

  test("bodies of 1 MB in every shape", async () => {
    const times = [];
    for (const [label, make] of shapes) {
      const value = make();
      let slowest = 0;
      for (const [name, template] of targets) {
        const body = fill(template, value);
        const answer = await send(name, body);
        judge(answer, name + " <- " + label);
        slowest = Math.max(slowest, answer.ms);
        await stillAnswering("after " + name + " <- " + label);
      }
      times.push(label + ": " + slowest.toFixed(1) + " ms");
    }
    // Random bytes of 1 MB, as JSON and as a raw body.
    for (const type of ["application/json", "application/octet-stream"]) {
      let slowest = 0;
      for (const [name] of targets) {
        const answer = await send(name, randomBytes(MB, 99), { type });
        judge(answer, name + " <- 1 MB random " + type);
        slowest = Math.max(slowest, answer.ms);
      }
      times.push("random bytes as " + type + ": " + slowest.toFixed(1) + " ms");
    }
    pagetest.log("1 MB bodies, the slowest answer of each shape:\n  " + times.join("\n  "));
  });

  test("a body of 50 MB to JSON commands", async () => {
    const big = "b".repeat(50 * MB);
    const cases = [
      ["pn_info", '{"pad":@}', JSON.stringify(big)],
      ["pn_stat", '{"path":@}', JSON.stringify("/" + big)],
      ["pn_control_reply", '{"id":1,"answer":@}', JSON.stringify({ result: big })],
    ];
    for (const [name, template, value] of cases) {
      const answer = await send(name, fill(template, value), { limit: 120000 });
      const outcome = judge(answer, name + " 50 MB");
      if (name === "pn_info") assert.equal(JSON.parse(outcome.value).windowId, "main");
      pagetest.log(name + " with 50 MB: " + answer.ms.toFixed(0) + " ms");
      await stillAnswering("after " + name + " 50 MB");
    }
  });

  pagetest.run({ timeout: 200000 });
})();
