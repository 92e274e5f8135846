// Where application windows open, across the runs of one test (runs.py):
// params.step names the run.
"use strict";
(async () => {
  const { test, assert, delay } = pagetest;
  const { tmp, step, identifier } = await pagetest.params();
  const { sh, open, loaded, becomes, at, sized, wm, place, closeByHand } = suite;
  const folder = `${tmp}/config/${identifier || "app.brindlemoss.desktop"}`;
  const placesFile = folder + "/places.json";
  const readPlaces = () => sh(`cat '${placesFile}'`);
  const placeOf = (app, x, y, w, h, maximized) => `"${app}":{"x":${x},"y":${y},"w":${w},"h":${h},"maximized":${maximized}}`;

  if (step === "first") {
    test("without a place a window opens maximized at 1440 by 900; its place is stored when it closes", async () => {
      assert.equal(await open("alpha"), "app-alpha-1");
      await loaded("app-alpha-1");
      await becomes("app-alpha-1", (s) => s.maximized, "maximized");
      await wm.unmaximize("app-alpha-1");
      await sized("app-alpha-1", 1440, 900);
      await place("app-alpha-1", 200, 150, 1000, 700);
      await delay(300);
      await closeByHand("app-alpha-1");
      assert.equal(await readPlaces(), "{" + placeOf("alpha", 200, 150, 1000, 700, false) + "}");
    });

    test("the next window of the application opens there", async () => {
      assert.equal(await open("alpha"), "app-alpha-2");
      await at("app-alpha-2", 200, 150);
      const s = await sized("app-alpha-2", 1000, 700);
      assert.equal(s.maximized, false);
    });

    test("two windows share one entry: after the second closes, a third opens where it was", async () => {
      assert.equal(await open("alpha"), "app-alpha-3");
      await at("app-alpha-3", 200, 150);
      await place("app-alpha-3", 420, 310, 1100, 720);
      await closeByHand("app-alpha-3");
      assert.equal(await readPlaces(), "{" + placeOf("alpha", 420, 310, 1100, 720, false) + "}");
      assert.equal(await open("alpha"), "app-alpha-4");
      await at("app-alpha-4", 420, 310);
      await sized("app-alpha-4", 1100, 720);
      await closeByHand("app-alpha-4");
    });

    test("a window closed maximized reopens maximized", async () => {
      await wm.maximize("app-alpha-2");
      await becomes("app-alpha-2", (s) => s.maximized, "maximized");
      await delay(300);
      await closeByHand("app-alpha-2");
      const stored = JSON.parse(await readPlaces());
      assert.equal(stored.alpha.maximized, true);
      assert.equal(await open("alpha"), "app-alpha-5");
      await becomes("app-alpha-5", (s) => s.maximized, "maximized");
      // Left open: the end of the run closes it, maximized.
    });
  }

  if (step === "kill") {
    // No cases: the run is killed once the window has moved.
    assert.equal(await open("alpha"), "app-alpha-1");
    await becomes("app-alpha-1", (s) => s.maximized, "maximized (the last run's place)");
    await sh(`cp '${placesFile}' '${tmp}/places.before-kill'`);
    await place("app-alpha-1", 300, 250, 1000, 700);
    await delay(700);
    pagetest.log("kill now");
    return;
  }

  if (step === "after-kill") {
    test("a move and then a killed program leave places.json as it was", async () => {
      await sh(`cmp '${placesFile}' '${tmp}/places.before-kill'`);
      assert.equal(await open("alpha"), "app-alpha-1");
      await becomes("app-alpha-1", (s) => s.maximized, "maximized, as the run before the kill left it");
    });

    test("application windows never enter the window-state file", async () => {
      const saved = JSON.parse(await sh(`cat '${folder}/.window-state.json'`));
      assert.deepEqual(Object.keys(saved), ["main"]);
    });
  }

  if (step === "small") {
    test("a place below 960 by 600 opens at 960 by 600; places.json is not written before the window closes", async () => {
      const written = await readPlaces();
      assert.equal(await open("beta"), "app-beta-1");
      await at("app-beta-1", 100, 120);
      await sized("app-beta-1", 960, 600);
      await delay(700);
      assert.equal(await readPlaces(), written);
      await closeByHand("app-beta-1");
      assert.equal(await readPlaces(), "{" + placeOf("beta", 100, 120, 960, 600, false) + "}");
    });

    test("an application without a place opens maximized", async () => {
      assert.equal(await open("alpha"), "app-alpha-2");
      await becomes("app-alpha-2", (s) => s.maximized, "maximized");
    });
  }

  if (step === "unwritable") {
    test("with places.json unwritable, places still hold for the run", async () => {
      assert.equal(await open("alpha"), "app-alpha-1");
      await becomes("app-alpha-1", (s) => s.maximized, "maximized");
      await place("app-alpha-1", 250, 200, 1000, 700);
      await closeByHand("app-alpha-1");
      assert.equal(await open("alpha"), "app-alpha-2");
      await at("app-alpha-2", 250, 200);
      await sized("app-alpha-2", 1000, 700);
      await sh(`test -d '${placesFile}/blocker'`);
    });
  }

  pagetest.run({ timeout: 60000 });
})();
