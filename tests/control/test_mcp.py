"""The official MCP TypeScript SDK (mcp/client.mjs) against the running
shell, whose hub fixture answers as a small MCP server."""

import json
import os
import subprocess

import harness as h

args = h.parse_args()
shell = h.Shell(args.testshell)
cases = h.Cases()


@cases.case("the MCP SDK client's cases (mcp/client.mjs)")
def _():
    mcp = os.path.join(h.HERE, "mcp")
    run = subprocess.run(["node", "client.mjs", json.dumps(shell.info), str(shell.rendezvous.port)], cwd=mcp,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    for line in run.stdout.decode("utf-8", "replace").splitlines():
        print("  | " + line)
    h.equal(run.returncode, 0, "client.mjs exit code")


cases.finish(shell)
