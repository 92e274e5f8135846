// Every command, placeholders included, with malformed bodies through the
// real channel: each gets an error answer or its normal one, and the shell
// goes on answering. What a body that reaches a command then does is that
// command's own business; what the channel refuses before any command runs
// is checked by its text.
"use strict";
(() => {
  const { test, assert } = pagetest;
  const { commands, fill, concat, randomBytes, deepArrays, deepObjects, send, judge, stillAnswering } = bodies;
  const refusedBody = (name) => "invalid JSON body for command " + name + ": ";

  // Sends each body to its command; `check(name, outcome, note)` looks at
  // the judged answer. Logs the slowest answer.
  async function sendAll(what, entries, check) {
    let slowest = { ms: 0 };
    for (const { name, body, note, type, headers } of entries) {
      const answer = await send(name, body, { type, headers });
      const outcome = judge(answer, note);
      if (check) check(name, outcome, note);
      if (answer.ms > slowest.ms) slowest = { ms: answer.ms, note };
      await stillAnswering("after " + note);
    }
    pagetest.log(what + ": " + entries.length + " bodies, slowest " + slowest.ms.toFixed(1) + " ms (" +
      slowest.note + ")");
  }

  // Every command with every hole of its templates filled by each value.
  function everywhere(values) {
    const entries = [];
    for (const [name, templates] of Object.entries(commands))
      for (const template of templates)
        for (const [label, value] of values)
          entries.push({ name, body: fill(template, value), note: name + " " + template + " <- " + label });
    return entries;
  }

  test("random bytes to every command, as JSON and as raw bytes", async () => {
    const entries = [];
    let seed = 1;
    for (const name of Object.keys(commands)) {
      for (const size of [1, 7, 4096, 65537]) {
        entries.push({ name, body: randomBytes(size, seed++), note: name + " json " + size });
        entries.push({ name, body: randomBytes(size, seed++), type: "application/octet-stream",
          note: name + " raw " + size });
      }
      // The headers of the raw commands, given nonsense.
      entries.push({ name, body: randomBytes(512, seed++), type: "application/octet-stream",
        headers: { "x-pn-path": "%FF%FE%00/../x", "x-pn-method": "\tBREW ", "x-pn-content-type": "%" },
        note: name + " raw with bad headers" });
    }
    await sendAll("random bytes", entries, (name, outcome, note) => {
      // Random bytes of any length but one are no JSON text (a single byte
      // may be a digit).
      if (note.includes(" json ") && !note.endsWith(" json 1")) {
        assert.ok(outcome.error && outcome.error.startsWith(refusedBody(name)), note + ": " + JSON.stringify(outcome));
      }
    });
  });

  test("JSON nested 400,000 levels deep inside every argument", async () => {
    const values = [["400,000 arrays", deepArrays(400000)], ["400,000 objects", deepObjects(400000)]];
    await sendAll("nested 400,000 deep", everywhere(values), (name, outcome, note) => {
      assert.ok(outcome.error && outcome.error.startsWith(refusedBody(name)) && /nested/.test(outcome.error),
        note + ": " + JSON.stringify(outcome).slice(0, 300));
    });
  });

  test("numbers of 10,000 digits in every argument", async () => {
    const digits = "1".repeat(10000);
    const outOfRange = [
      ["10,000-digit integer", digits],
      ["negative 10,000-digit integer", "-" + digits],
      ["10,000-digit exponent", "1e" + digits],
      ["10,000-digit fraction with a large exponent", "1." + digits + "e309"],
    ];
    const inRange = [
      ["10,000-digit fraction", "1." + digits],
      ["10,000 digits below one", "0." + "0".repeat(9999) + "1"],
      ["10,000-digit negative exponent", "1e-" + digits],
    ];
    await sendAll("numbers out of range", everywhere(outOfRange), (name, outcome, note) => {
      assert.ok(outcome.error && outcome.error.startsWith(refusedBody(name)) && /number overflow/.test(outcome.error),
        note + ": " + JSON.stringify(outcome).slice(0, 300));
    });
    // Numbers a double holds (rounded, or 0) are the command's to judge.
    await sendAll("numbers in range", everywhere(inRange));
  });

  test("invalid UTF-8 inside strings of every argument", async () => {
    const string = (...bytes) => concat(['"a', new Uint8Array(bytes), 'b"']);
    const values = [
      ["a lone continuation byte", string(0x80)],
      ["an overlong slash", string(0xc0, 0xaf)],
      ["an encoded surrogate", string(0xed, 0xa0, 0x80)],
      ["a cut sequence", string(0xe2, 0x82)],
      ["a byte above F4", string(0xf5, 0x80, 0x80, 0x80)],
      ["a code point above U+10FFFF", string(0xf4, 0x90, 0x80, 0x80)],
      ["0xFF", string(0xff)],
      ["a lone surrogate escape", '"a\\ud800b"'],
      ["a reversed surrogate pair", '"\\udc00\\ud800"'],
      ["invalid UTF-8 in a member name", concat(['{"', new Uint8Array([0xfe]), '":1}'])],
    ];
    await sendAll("invalid UTF-8", everywhere(values), (name, outcome, note) => {
      assert.ok(outcome.error && outcome.error.startsWith(refusedBody(name)), note + ": " + JSON.stringify(outcome));
    });
  });

  pagetest.run({ timeout: 200000 });
})();
