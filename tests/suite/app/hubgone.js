// The hub opens two applications and is closed by the window manager.
"use strict";
(async () => {
  const { open, loaded, xid } = suite;
  if ((await open("alpha", { search: "?role=apps/hubgone-runner" })) !== "app-alpha-1") throw new Error("not app-alpha-1");
  await open("beta");
  await loaded("app-alpha-1");
  await loaded("app-beta-2");
  const hub = await xid("main");
  await pagetest.put("hub-closing", true);
  pagetest.runProgram("wmctrl", "-i", "-c", hub);  // this page goes with it
})();
