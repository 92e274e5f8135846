// Every application page of the fixture: once loaded it takes its launch
// files twice and tells the hub page what it saw (test_put of
// "loaded:{its window id}"). With ?role=NAME in its address it then runs the
// cases of /NAME.js itself; with ?nolaunch it never asks for launch files.
"use strict";
(async () => {
  const desk = window.plenwickDesktop;
  const id = (await desk.info()).windowId;
  const query = new URLSearchParams(location.search);
  let first = null;
  let second = null;
  if (!query.has("nolaunch")) {
    first = await desk.launchFiles();
    second = await desk.launchFiles();
  }
  await pagetest.put("loaded:" + id, {
    href: location.href,
    first,
    second,
    title: document.title,
    hasWindows: desk.windows !== undefined,
  });
  if (query.has("role")) {
    const script = document.createElement("script");
    script.src = "/" + query.get("role") + ".js";
    document.body.appendChild(script);
  }
})();
