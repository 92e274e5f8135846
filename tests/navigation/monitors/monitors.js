"use strict";
// On a display with two monitors: 1920x1080 at 0,0 (primary) and 1280x1024
// at 1920,0. The strip below the second monitor (x from 1920, y from 1024)
// is on neither.
const { test, assert, until } = pagetest;

const stateOf = (label) => pagetest.windowState(label);
const movedTo = (label, check, what) =>
  until(async () => {
    const s = await stateOf(label);
    return s && s.outerPosition && check(s.outerPosition, s) ? s : null;
  }, { what });

test("the display shows two monitors", async () => {
  const popup = window.open("/popup.html", "", "width=400,height=300");
  assert.ok(popup);
  await until(async () => (await pagetest.windows()).includes("popup-0"), { what: "popup-0" });
  await movedTo("popup-0", ([x, y]) => x >= 0 && x < 1920, "popup-0 on screen");
  const { monitors } = await pagetest.placePopup("popup-0");
  assert.deepEqual(monitors.map((m) => m.join(",")).sort(), ["0,0,1920,1080", "1920,0,1280,1024"]);
});

test("a popup that a monitor shows stays where it is", async () => {
  await pagetest.moveWindow("popup-0", 300, 200);
  await movedTo("popup-0", ([x, y]) => x === 300 && y === 200, "popup-0 at 300,200");
  await pagetest.placePopup("popup-0");
  const s = await stateOf("popup-0");
  assert.deepEqual(s.outerPosition, [300, 200]);
});

test("a popup on no monitor goes to the centre of the monitor that shows main", async () => {
  // On the first monitor, main is the target; the strip below the second
  // monitor is on neither.
  assert.deepEqual(await pagetest.popupPlacement(2200, 1040, 401, 301), [(1920 - 401) >> 1, (1080 - 301) >> 1, 401, 301]);
  // 63 by 32 showing on the second monitor is not enough; 64 by 32 is.
  assert.ok(await pagetest.popupPlacement(3200 - 63, 1024 - 32, 400, 300));
  assert.equal(await pagetest.popupPlacement(3200 - 64, 1024 - 32, 400, 300), null);
  // With main on the second monitor the popup goes there, shrunk to fit.
  await pagetest.moveWindow("main", 2000, 50, { unmaximize: true });
  await movedTo("main", ([x]) => x >= 1920, "main on the second monitor");
  assert.deepEqual(await pagetest.popupPlacement(2200, 1040, 1500, 300), [1920, (1024 - 300) >> 1, 1280, 300]);
});

pagetest.run();
