"use strict";
const { test, assert, until, delay } = pagetest;

const windowTitle = async (label) => {
  const state = await pagetest.windowState(label);
  return state && state.title;
};
const lastOpened = async (count) => until(async () => {
  const opened = await pagetest.opened();
  return opened.length >= count ? opened : null;
}, { what: "the opener to be called" });

test("an outside link goes to the default browser and the page stays", async () => {
  const link = document.createElement("a");
  link.href = "https://example.invalid/some/page?x=1";
  link.textContent = "outside";
  document.body.appendChild(link);
  link.click();
  const opened = await lastOpened(1);
  assert.equal(opened[0], "https://example.invalid/some/page?x=1");
  await delay(200);
  assert.equal(location.href, "plenwick://localhost/index.html");
});

test("any other scheme that is not internal goes to the system too", async () => {
  location.assign("mailto:someone@example.invalid");
  const opened = await lastOpened(2);
  assert.equal(opened[1], "mailto:someone@example.invalid");
  assert.equal(location.href, "plenwick://localhost/index.html");
});

test("window.open of an outside address opens nothing and returns null", async () => {
  const w = window.open("https://other.invalid/");
  assert.equal(w, null);
  const opened = await lastOpened(3);
  assert.equal(opened[2], "https://other.invalid/");
  assert.deepEqual(await pagetest.windows(), ["main"]);
});

let popup;
test("window.open of an internal address opens popup-0 with the opener's built title", async () => {
  document.title = "a title of the moment";
  popup = window.open("/popup.html");  // from script, without a user gesture
  assert.ok(popup, "window.open returned a window");
  const labels = await until(async () => {
    const l = await pagetest.windows();
    return l.includes("popup-0") ? l : null;
  }, { what: "popup-0" });
  assert.deepEqual(labels, ["main", "popup-0"]);
  // The built title first (the configured name), then the popup's own page title.
  const title = await windowTitle("popup-0");
  assert.ok(title === "Nav Test" || title === "popup page", "title " + title);
  await until(async () => (await windowTitle("popup-0")) === "popup page", { what: "the popup's own title" });
});

test("a popup has no desktop interface and the channel refuses it", async () => {
  await until(() => popup.document && popup.document.readyState === "complete", { what: "the popup to load" });
  assert.equal(typeof popup.plenwickDesktop, "undefined");
  assert.equal(typeof popup.__pnHost, "undefined");
  const response = await popup.fetch("pnipc://localhost/pn_info", {
    method: "POST", headers: { "Content-Type": "application/json" }, body: "{}",
  });
  assert.ok(response.status >= 400, "status " + response.status);
  assert.equal(await response.json(), "Command pn_info not allowed by ACL");
  // Its own outside links are not filtered by the shell.
  const before = (await pagetest.opened()).length;
  popup.close();
  await until(async () => !(await pagetest.windows()).includes("popup-0"), { what: "popup-0 to close" });
  assert.equal((await pagetest.opened()).length, before);
});

test("window.open without an address opens an empty popup with the next number", async () => {
  const w = window.open();
  assert.ok(w);
  await until(async () => (await pagetest.windows()).includes("popup-1"), { what: "popup-1" });
  w.close();
  await until(async () => !(await pagetest.windows()).includes("popup-1"), { what: "popup-1 to close" });
});

test("a popup asked for off every monitor ends up where it can be seen", async () => {
  const w = window.open("/popup.html", "", "left=6000,top=6000,width=400,height=300");
  await until(async () => (await pagetest.windows()).includes("popup-2"), { what: "popup-2" });
  const state = await until(async () => {
    const s = await pagetest.windowState("popup-2");
    return s && s.visible && s.outerPosition && s.outerPosition[0] < 6000 ? s : null;
  }, { what: "popup-2 to be placed" });
  const [x, y] = state.outerPosition;
  const [width, height] = state.innerSize;
  assert.ok(x >= 0 && y >= 0 && x + width <= 1920 && y + height <= 1080, `placed at ${x},${y} size ${width}x${height}`);
  w.close();
});

test("the window follows the page's title, and an empty title keeps the last one", async () => {
  document.title = "Named";
  await until(async () => (await windowTitle("main")) === "Named", { what: "the window title" });
  document.title = "";
  await delay(300);
  assert.equal(await windowTitle("main"), "Named");
});

pagetest.run();
