#!/bin/sh
# fetch-debian-source.sh PACKAGE DEST
# Unpacks Debian's source package of PACKAGE (a binary package name is fine)
# into DEST, with Debian's patches applied. The source comes through apt from
# the Debian archive this machine is configured for, via a temporary deb-src
# entry and a private list directory, so the system's apt state is untouched.
set -eu

pkg=$1
dest=$2

# The first Debian archive URI and suite of the machine's own configuration,
# from one-line sources.list files or deb822 .sources files.
uri=
suite=
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  line=$(sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]*\/debian\/\?\)[[:space:]]\+\([^[:space:]]*\).*/\2 \3/p' "$f" | head -n 1)
  if [ -n "$line" ]; then
    uri=${line% *}
    suite=${line#* }
    break
  fi
done
if [ -z "$uri" ]; then
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # Paragraphs are separated by blank lines; take the first whose URI ends in /debian.
    line=$(awk 'BEGIN { RS = ""; FS = "\n" }
      {
        u = ""; s = ""
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^URIs:/) { split($i, a, /[ \t]+/); u = a[2] }
          if ($i ~ /^Suites:/) { split($i, a, /[ \t]+/); s = a[2] }
        }
        if (u ~ /\/debian\/?$/ && s != "") { print u " " s; found = 1; exit }
        if (first == "" && u != "" && s != "") first = u " " s
      }
      END { if (!found && first != "") print first
      }' "$f")
    if [ -n "$line" ]; then
      uri=${line% *}
      suite=${line#* }
      break
    fi
  done
fi
if [ -z "$uri" ]; then
  echo "fetch-debian-source: no Debian archive found in the apt configuration" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/parts" "$work/get"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
if [ -f "$keyring" ]; then
  echo "deb-src [signed-by=$keyring] $uri $suite main" >"$work/sources.list"
else
  echo "deb-src $uri $suite main" >"$work/sources.list"
fi
set -- -o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=$work/parts" \
  -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o APT::Sandbox::User=root \
  -o Debug::NoLocking=1 -q
apt-get "$@" update >/dev/null
(cd "$work/get" && apt-get "$@" source --download-only "$pkg" >/dev/null)

orig=$(ls "$work"/get/*.orig.tar.* | head -n 1)
debian=$(ls "$work"/get/*.debian.tar.* 2>/dev/null | head -n 1 || true)
rm -rf "$dest"
mkdir -p "$dest"
tar -xf "$orig" -C "$dest" --strip-components=1
if [ -n "$debian" ]; then
  tar -xf "$debian" -C "$dest"
  if [ -f "$dest/debian/patches/series" ]; then
    grep -v '^[[:space:]]*\(#\|$\)' "$dest/debian/patches/series" | while read -r patch _; do
      patch -d "$dest" -p1 -s <"$dest/debian/patches/$patch"
    done
  fi
fi
echo "fetch-debian-source: $(basename "$orig") from $uri $suite"
