#!/bin/sh
# Runs a Windows program under wine for CTest. WINEPREFIX chooses the prefix
# (scripts/test.sh makes a fresh one); without it a prefix under the user's
# cache directory is used, never ~/.wine.
: "${WINEPREFIX:=${XDG_CACHE_HOME:-$HOME/.cache}/tavik-wine}"
: "${WINEDEBUG:=-all}"
export WINEPREFIX WINEDEBUG
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
exec wine "$@"
