"use strict";
(async () => {
  const out = document.getElementById("info");
  const desk = window.plenwickDesktop;
  if (!desk) {
    out.textContent = "window.plenwickDesktop is not defined";
  } else {
    try {
      const info = await desk.info();
      if (info.name) document.getElementById("name").textContent = info.name;
      out.textContent = JSON.stringify(info, null, 2);
    } catch (e) {
      out.textContent = `info() failed: ${e.code}: ${e.message}`;
    }
  }
  // "ready" once the page is on screen: the first animation frame comes
  // before the engine paints what the page now holds, the second after.
  requestAnimationFrame(() => requestAnimationFrame(() => {
    document.title = "Brindlemoss demo — ready";
  }));
})();
