// File times and sizes at the ends of what a file system holds, through the
// real bridge: on tmpfs, which keeps any 64-bit time and sparse files of up
// to 2^63 - 1 bytes. The page must see exactly what stat(2) says, as a
// number, or null where a number of the page could not hold it exactly.
"use strict";
(async () => {
  const { test, assert } = pagetest;
  const { py, wire } = filetest;
  const desk = window.plenwickDesktop;

  // [seconds, nanoseconds, size], each a Python expression: most of these
  // are past what a number of the page holds exactly.
  const CASES = [
    ["-2**63", "0", "0"],
    ["-14831769600", "0", "1"],             // the year 1500
    ["-1", "999999999", "2"],               // a nanosecond before 1970
    ["0", "0", "3"],
    ["2**31", "1000000", "4"],              // past 32-bit seconds
    ["16725225600", "5000000", "2**53-1"],  // the year 2500
    ["9007199254740", "991000000", "2**53"],  // the last exact millisecond, and the first size past it
    ["9007199254740", "992000000", "5"],
    ["2**62", "0", "2**63-1"],
    ["2**63-1", "999999999", "6"],
  ];

  // Made by Python in a fresh folder on tmpfs; each file's stat as Python
  // reads it, with what the page must get.
  const made = await py(`
import json, os, sys, tempfile
if not any(line.split()[1:3] == ["/dev/shm", "tmpfs"] for line in open("/proc/self/mounts")):
    print("null"); sys.exit(0)
folder = tempfile.mkdtemp(prefix="pn-times-", dir="/dev/shm")
LARGEST = 2 ** 53 - 1
out = {"folder": folder, "files": []}
for i, case in enumerate(json.loads(sys.argv[1])):
    sec, nsec, size = (int(eval(e)) for e in case)
    path = os.path.join(folder, "f%d" % i)
    open(path, "wb").close()
    os.truncate(path, size)
    os.utime(path, ns=(sec * 10**9 + nsec, sec * 10**9 + nsec))
    st = os.stat(path)
    ms = st.st_mtime_ns // 10**6  # floor: before 1970 this is negative
    out["files"].append({"path": path, "case": case, "huge": size == 2**63 - 1,
                         "size": st.st_size if st.st_size <= LARGEST else None,
                         "mtime": ms if 0 <= ms <= LARGEST and st.st_mtime_ns >= 0 else None})
print(json.dumps(out))`, CASES);

  if (made === null) {
    test("no tmpfs at /dev/shm: nothing to check", () => {});
    pagetest.run();
    return;
  }
  await filetest.grantFolder(made.folder);

  test("stat: every time and size as stat says, or null beyond a page's exact numbers", async () => {
    for (const file of made.files) {
      const what = JSON.stringify(file.case);
      const stat = await desk.stat(file.path);
      assert.deepEqual(stat, { size: file.size, mtime: file.mtime }, what);
      const onWire = await wire("pn_stat", { path: file.path });
      assert.deepEqual(JSON.parse(onWire.text), { size: file.size, mtime: file.mtime }, "on the wire: " + what);
    }
  });

  test("readFile of a file larger than the machine's memory fails that read alone", async () => {
    const huge = made.files.find((f) => f.huge);
    await assert.rejects(desk.readFile(huge.path), { message: "File too large (os error 27)" });
    assert.equal((await desk.stat(huge.path)).size, null);
  });

  test("the folder on tmpfs is removed", async () => {
    await py(`
import shutil, sys, json
shutil.rmtree(json.loads(sys.argv[1]))`, made.folder);
  });

  pagetest.run();
})();
