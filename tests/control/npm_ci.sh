#!/bin/sh
# Installs the MCP client test's packages exactly as package-lock.json pins
# them (npm ci), unless node_modules already holds that very lockfile's
# install.
set -eu
cd "$(dirname "$0")/mcp"
stamp=node_modules/.installed-lock.sha256
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then exit 0; fi
npm ci --no-audit --no-fund --loglevel=error >/dev/null
echo "$want" >"$stamp"
