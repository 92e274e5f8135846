// Driven by test_write_crash.py, which kills the shell while this page
// writes. The target comes as a launch file (so it is granted); the page
// writes it `count` times with the patterns first, first + 1, ..., saying
// "writing k" before and "written k" after each write (test_log, on the
// shell's output). Byte i of pattern k is (i + 101 k) mod 256, so two
// neighbouring patterns differ in every byte.
"use strict";
(async () => {
  const { first, count, size } = await pagetest.params();
  const [target] = await window.plenwickDesktop.launchFiles();
  const data = new Uint8Array(size);
  const fill = (k) => {
    for (let i = 0; i < Math.min(256, size); i++) data[i] = (i + 101 * k) % 256;
    for (let filled = 256; filled < size; filled *= 2) data.copyWithin(filled, 0, Math.min(filled, size - filled));
  };
  for (let k = first; k < first + count; k++) {
    fill(k);
    await pagetest.log("writing " + k);
    await window.plenwickDesktop.writeFile(target, data);
    await pagetest.log("written " + k);
  }
  pagetest.test("every write done", () => {});
  pagetest.run();
})();
