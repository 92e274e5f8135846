// Helpers of the fixture's pages: the hub's record of window events, window
// ids on the display, and the person at the window manager (xdotool, wmctrl).
"use strict";
const suite = (() => {
  const { assert, until } = pagetest;
  const desk = window.plenwickDesktop;

  // Every window event the hub hears, oldest first.
  const events = [];
  if (desk.windows) desk.windows.onChange((event) => events.push(event));
  const heard = (id, type) => events.some((e) => e.id === id && e.type === type);
  const count = (id, type) => events.filter((e) => e.id === id && e.type === type).length;
  const hears = (id, type) => until(() => heard(id, type), { what: `"${type}" of ${id}` });

  async function sh(script) {
    const ran = await pagetest.runProgram("sh", "-c", script);
    assert.equal(ran.code, 0, script + ": " + ran.output);
    return ran.output;
  }

  async function open(app, o = {}) {
    return (await desk.windows.open({ app, ...o })).id;
  }
  const loaded = (id) => pagetest.wait("loaded:" + id);
  const state = (label) => pagetest.windowState(label);
  // Waits until the window's state passes check; returns the state.
  const becomes = (label, check, what) =>
    until(async () => {
      const s = await state(label);
      return s && check(s) ? s : null;
    }, { what: label + " " + what });
  const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
  const at = (label, x, y) => becomes(label, (s) => same(s.outerPosition, [x, y]), `at ${x},${y}`);
  const sized = (label, w, h) => becomes(label, (s) => same(s.innerSize, [w, h]), `sized ${w}x${h}`);

  // The X window of a label: its page takes the label as title, so the
  // window manager's view of it can be found by name.
  const xids = {};
  async function xid(label) {
    if (xids[label]) return xids[label];
    if (label === "main") document.title = "main";
    else await pagetest.evalIn(label, `document.title = ${JSON.stringify(label)}`);
    xids[label] = await until(async () => {
      const ran = await pagetest.runProgram("xdotool", "search", "--onlyvisible", "--name", "^" + label + "$");
      const found = ran.output.split(/\s+/).filter(Boolean);
      return found.length === 1 ? found[0] : null;
    }, { what: "the X window of " + label });
    return xids[label];
  }

  // What a person does with the window manager.
  const wm = {
    activate: async (label) => sh(`xdotool windowactivate ${await xid(label)}`),
    minimize: async (label) => sh(`xdotool windowminimize ${await xid(label)}`),
    maximize: async (label) => sh(`wmctrl -i -r ${await xid(label)} -b add,maximized_vert,maximized_horz`),
    unmaximize: async (label) => sh(`wmctrl -i -r ${await xid(label)} -b remove,maximized_vert,maximized_horz`),
    move: async (label, x, y) => sh(`xdotool windowmove ${await xid(label)} ${x} ${y}`),
    resize: async (label, w, h) => sh(`xdotool windowsize ${await xid(label)} ${w} ${h}`),
    close: async (label) => sh(`wmctrl -i -c ${await xid(label)}`),
  };

  // Unmaximized, moved and resized as a person would, and the window there.
  async function place(label, x, y, w, h) {
    await wm.unmaximize(label);
    await becomes(label, (s) => s.maximized === false, "not maximized");
    await wm.move(label, x, y);
    await at(label, x, y);
    await wm.resize(label, w, h);
    await sized(label, w, h);
    await at(label, x, y);
  }

  // Closed by the window manager, and gone.
  async function closeByHand(label) {
    await wm.close(label);
    await hears(label, "closed");
  }

  return { events, heard, count, hears, sh, open, loaded, state, becomes, at, sized, xid, wm, place, closeByHand };
})();
