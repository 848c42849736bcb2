#!/usr/bin/env bash
# Installs the build into a scratch directory and checks what a package of it would hold: exactly the program and
# its desktop files, each accepted by the validators desktops and software centres use, and agreeing with each other.
# Usage: check-install.sh <cmake> <build directory> <project version>
set -euo pipefail
cmake_command="$1"
build_dir="$2"
version="$3"
app_id=app.mirelune.Mirelune

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# A prefix and a DESTDIR both inside the scratch directory: whatever a rule does with either, nothing reaches the
# real system, and a rule that ignores the prefix shows up as a stray file.
prefix="$scratch/prefix"
mkdir -p "$prefix"
DESTDIR="$scratch/destdir" "$cmake_command" --install "$build_dir" --prefix "$prefix" >"$scratch/install.log" || {
  cat "$scratch/install.log"
  echo "FAIL: cmake --install"
  exit 1
}
root="$scratch/destdir$prefix"

expected="$(printf '%s\n' bin/mirelune "share/applications/$app_id.desktop" \
  "share/icons/hicolor/scalable/apps/$app_id.svg" "share/metainfo/$app_id.metainfo.xml" | sort)"
installed="$(cd "$scratch" && find prefix destdir \( -type f -o -type l \) | sed "s|^destdir$prefix/||" | sort)"
if [ "$installed" != "$expected" ]; then
  fail "installed files differ from the expected ones"
  diff <(echo "$expected") <(echo "$installed") || true
fi

desktop="$root/share/applications/$app_id.desktop"
metainfo="$root/share/metainfo/$app_id.metainfo.xml"
icon="$root/share/icons/hicolor/scalable/apps/$app_id.svg"
for f in "$desktop" "$metainfo" "$icon"; do [ -f "$f" ] || { echo "FAIL: $f missing"; exit 1; }; done

[ -x "$root/bin/mirelune" ] || fail "bin/mirelune is not executable"
# A run path into the build tree would make the installed program load the build's libraries, or none.
if readelf -d "$root/bin/mirelune" | grep -E 'R(UN)?PATH' | grep -qF "$build_dir"; then
  fail "bin/mirelune keeps a run path into the build directory"
fi

# desktop-file-validate exits 0 on some errors ("will be fatal in the future"), so its report is read as well.
if ! report="$(desktop-file-validate "$desktop" 2>&1)" || grep -q 'error:' <<<"$report"; then
  fail "desktop-file-validate"
fi
[ -z "$report" ] || echo "$report"

appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
# The tree check also matches the metainfo's launchable against the installed desktop entry.
appstreamcli validate-tree --no-net "$root" || fail "appstreamcli validate-tree"

entry() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(entry Exec)" = "mirelune %U" ] || fail "Exec is '$(entry Exec)', not the installed program with %U"
[ "$(entry Icon)" = "$app_id" ] || fail "Icon '$(entry Icon)' is not the installed icon's name"
[ -z "$(entry DBusActivatable)" ] || fail "DBusActivatable is set; the program does not start through D-Bus"
mime_types="$(entry MimeType | tr ';' '\n' | sed '/^$/d')"
if grep -Eq '^x-scheme-handler/https?$' <<<"$mime_types"; then
  fail "the entry claims http(s) links, which belong to the web browser"
fi
for scheme in icy icyx; do
  grep -qx "x-scheme-handler/$scheme" <<<"$mime_types" || fail "the entry does not open $scheme:// links"
done
# The software centre lists the file types from the metainfo, the desktop from the entry: they must agree.
media_types="$(xmllint --xpath '/component/provides/mediatype/text()' "$metainfo" | sort)"
if [ "$media_types" != "$(grep -v '^x-scheme-handler/' <<<"$mime_types" | sort)" ]; then
  fail "the metainfo's media types differ from the desktop entry's"
fi

[ "$(xmllint --xpath 'string(/component/id)' "$metainfo")" = "$app_id" ] || fail "metainfo id is not $app_id"
release="$(xmllint --xpath 'string(/component/releases/release[1]/@version)' "$metainfo")"
[ "$release" = "$version" ] || fail "metainfo's latest release is '$release', the project is $version"

# The icon must draw the same everywhere: well-formed SVG with nothing loaded from elsewhere and no text to render.
xmllint --noout "$icon" || fail "the icon is not well-formed XML"
[ "$(xmllint --xpath 'name(/*)' "$icon")" = svg ] || fail "the icon is not an SVG document"
if grep -Eq 'href=|<image|<text|font|@import' "$icon"; then
  fail "the icon refers to outside files, images or fonts"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "installed and valid: $(tr '\n' ' ' <<<"$expected")"
